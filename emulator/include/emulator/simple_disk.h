// A plain SCSI disk over a sparse image: INQUIRY (standard and the serial
// page), TEST UNIT READY, REQUEST SENSE, READ CAPACITY(10), READ(10) and
// WRITE(10). The disk the machine's tests plug in; bridges answer more.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "emulator/sparse_image.h"
#include "platform/scsi.h"

namespace emulator {

struct DiskIdentity {
    std::string vendor = "Tavrix";      // INQUIRY vendor, up to 8 characters
    std::string product = "Test Disk";  // up to 16
    std::string revision = "1.00";      // up to 4
    std::string serial = "0000000001";  // unit serial number page
};

class SimpleDisk : public platform::ScsiTarget {
public:
    SimpleDisk(DiskIdentity identity, uint64_t sectors);

    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override;

    SparseImage& Image() { return image_; }
    const DiskIdentity& Identity() const { return identity_; }
    // Commands seen so far (tests look at what the stack sent).
    int CommandCount() const { return commands_.load(); }

private:
    void Inquiry(const platform::ScsiCommand& c, platform::ScsiResult* r);
    void ReadWrite(const platform::ScsiCommand& c, platform::ScsiResult* r);

    DiskIdentity identity_;
    SparseImage image_;
    std::mutex lock_;  // one command at a time, as on a real bus
    platform::ScsiResult lastSense_;
    std::atomic<int> commands_{0};
};

}  // namespace emulator
