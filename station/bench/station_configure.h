// The station's configure worker on bench ports, as the run starts it: one
// record per port, copied from an image with firmware, its owner a run
// context whose sink shows nothing.
#pragma once

#include <memory>
#include <vector>

#include "config_image/ceep.h"
#include "run/production_run.h"
#include "run/status_ids.h"
#include "run/workers.h"

namespace bench_support {

class QuietSink : public station::RunSink {
public:
    void ShowCell(int, int, const std::u16string&) override {}
    bool AskOperator(const std::string&) override { return true; }
    bool CheckPin(const CEEP&, int) override { return true; }
    void ShowProgress(const CEEP&, UINT, int) override {}
    void ShowError(const std::u16string&) override {}
    void EndRun(bool) override {}
};

class StationPorts {
public:
    // A firmware one byte past the small area, so the station writes the
    // large one (0xB800 bytes) as it does for such an image.
    static constexpr int kFirmwareBytes = 0x5C01;

    explicit StationPorts(int count) : records_(new CEEP[count]) {
        std::vector<BYTE> firmware(kFirmwareBytes);
        for (size_t i = 0; i < firmware.size(); ++i) {
            firmware[i] = static_cast<BYTE>(i * 13 + i / 256);
        }
        const char serial[] = "BENCH0000000001";
        image_.SetSerialNumber(serial, static_cast<int>(sizeof serial - 1));
        ok_ = image_.SetFirmware(firmware.data(), kFirmwareBytes) == 1;
        settings_.partitionFormatDisk = 0;
    }

    bool ok() const { return ok_; }

    // Runs the station's configure worker on port index's device; true
    // when the port ends configured.
    bool Configure(int index) {
        CEEP& record = records_[index];
        record = image_;
        record.deviceIndex = index;
        record.hubPort = index + 1;
        record.logText[0] = 0;
        record.owner = &context_;
        station::ConfigurePortThread(&record);
        return record.status == station::IDS_CONFIGURE_SUCCESS;
    }

private:
    CEEP image_;
    std::unique_ptr<CEEP[]> records_;
    station::StationSettings settings_;
    QuietSink sink_;
    station::PortContext context_{settings_, sink_};
    bool ok_ = false;
};

}  // namespace bench_support
