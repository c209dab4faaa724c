// The image object: construction with a chip model's defaults, assignment,
// field access by field id and the plain accessors.
#include <algorithm>
#include <cstring>

#include "config_image/ceep.h"
#include "image_layout.h"

using namespace config_image;

namespace {

// Fixed-width fields by id; width 0 marks ids without a field (12, 13),
// descriptor ids are handled apart.
struct Field {
    int offset;
    int width;
    bool highByteFirst;
};

constexpr Field kFields[] = {
    {},                           // 0: none
    {kVendorId, 2, false},        // 1 USB vendor id
    {kProductId, 2, false},       // 2 USB product id
    {kChipId, 4, false},          // 3 chip id
    {kChipVersion, 4, false},     // 4 chip version
    {},                           // 5 vendor descriptor
    {},                           // 6 product descriptor
    {},                           // 7 serial-number descriptor
    {kFirmwareMarker, 1, false},  // 8 firmware marker
    {kChecksumHigh, 2, true},     // 9 firmware checksum
    {kFirmwareMarker, 4, false},  // 10 bytes 11 to 14
    {kRelease, 2, false},         // 11 USB device release number
    {},                           // 12 none
    {},                           // 13 none
    {kFeature10, 1, false},       // 14 feature byte 10
    {239, 1, false},              // 15 feature byte 239
    {244, 1, false},              // 16 access LED
    {249, 1, false},              // 17 feature byte 249
    {250, 2, false},              // 18 GPIO mask
    {252, 2, false},              // 19 GPIO value
    {kFirmwareLength, 4, false},  // 20 firmware length
    {243, 1, false},              // 21 automatic suspend
};
constexpr int kFirstDescriptorId = CEEP::kFieldVendorText;
constexpr int kLastDescriptorId = CEEP::kFieldSerialNumber;

bool IsDescriptorId(int id) {
    return id >= kFirstDescriptorId && id <= kLastDescriptorId;
}

const Field* FixedField(int id) {
    if (id < 1 || id >= static_cast<int>(std::size(kFields))) {
        return nullptr;
    }
    return kFields[id].width ? &kFields[id] : nullptr;
}

void WriteDescriptor(BYTE* config, int offset, const char* text) {
    int n = static_cast<int>(std::strlen(text));
    config[offset] = static_cast<BYTE>(2 + 2 * n);
    config[offset + 1] = 3;
    for (int i = 0; i < n; ++i) {
        Put16(config + offset + 2 + 2 * i, static_cast<BYTE>(text[i]));
    }
}

int SetBit(BYTE* byte, int bit, int on) {
    *byte = on ? static_cast<BYTE>(*byte | (1u << bit)) : static_cast<BYTE>(*byte & ~(1u << bit));
    return 1;
}
int TestBit(BYTE byte, int bit) {
    return (byte >> bit) & 1;
}

int Store16(BYTE* p, WORD v) {
    Put16(p, v);
    return 1;
}
int Store32(BYTE* p, DWORD v) {
    Put32(p, v);
    return 1;
}

}  // namespace

CEEP::CEEP() : CEEP(kDefaultModel) {}

CEEP::CEEP(unsigned int model) : driveLetter(0), firmware(nullptr), firmwareHeld_(0) {
    InitialCEEP(model);
}

CEEP::~CEEP() {
    ReleaseFirmware();
}

CEEP& CEEP::operator=(const CEEP& source) {
    if (this == &source) {
        return *this;
    }
    SetConfigData(source.config, kImageBytes);
    // Never read more than the source really holds, whatever its firmwareSize
    // says; a source without firmware leaves none behind in the target.
    if (source.firmware == nullptr ||
        !SetFirmware(source.firmware, std::clamp(source.firmwareSize, 0, source.firmwareHeld_))) {
        ReleaseFirmware();
        firmwareSize = 0;
    }
    return *this;
}

void CEEP::InitialCEEP(unsigned int model) {
    owner = nullptr;
    portNumber = hubPort = hubPortCount = usbSpeed = 0;
    writeSpeed = readSpeed = 0.0;
    std::memset(logText, 0, sizeof logText);
    deviceIndex = 0;
    status = 0;
    ReleaseFirmware();
    firmwareSize = 0;
    chipModel = model;
    fwVer = 0;
    dummy = 0;

    std::memset(config, 0, sizeof config);
    Put16(config + kChipId, static_cast<WORD>(model));
    Put16(config + kSignature, kMakerVendorId);
    Put16(config + kVendorId, kMakerVendorId);
    if (model == 0x4F64 || model == 0x4F66) {
        Put16(config + kProductId, 0x4F64);
        config[kFeature10] = 0x40;
    } else {
        Put16(config + kProductId, 0x6D13);
    }
    Put16(config + kRelease, 0x0100);
    config[kAttributes] = 0xC0;  // self-powered
    config[kMaxPower] = 0x32;    // 100 mA
    config[kMarkerPad] = 0xFF;
    config[249] = 6;

    // Language 0x0409, then vendor, product and serial-number strings.
    const BYTE language[] = {4, 3, 0x09, 0x04};
    std::memcpy(config + kChainStart, language, sizeof language);
    WriteDescriptor(config, 20, "Quantrel Technology Inc.");
    WriteDescriptor(config, 70, "USB-SATA Bridge");
    WriteDescriptor(config, 102, "QUANTRELMP000000001");
}

int CEEP::IsValied() {
    return Get16(config + kSignature) == kMakerVendorId ? 1 : 0;
}

int CEEP::SetField(int id, void* value, unsigned short size) {
    if (IsDescriptorId(id)) {
        return SetEString(id - kFirstDescriptorId + 1, static_cast<const char*>(value), size);
    }
    const Field* f = FixedField(id);
    if (f == nullptr || size != f->width || value == nullptr) {
        return 0;
    }
    BYTE bytes[4];
    std::memcpy(bytes, value, f->width);
    if (f->highByteFirst) {
        std::reverse(bytes, bytes + f->width);
    }
    std::memcpy(config + f->offset, bytes, f->width);
    if (id == kFieldFirmwareLength) {
        firmwareSize = static_cast<int>(Get32(bytes));
    }
    return 1;
}

int CEEP::GetField(int id, void* value, unsigned short size) {
    if (IsDescriptorId(id)) {
        return GetEString(id - kFirstDescriptorId + 1, static_cast<char*>(value), size);
    }
    const Field* f = FixedField(id);
    if (f == nullptr || size < f->width || value == nullptr) {
        return 0;
    }
    BYTE bytes[4];
    std::memcpy(bytes, config + f->offset, f->width);
    if (f->highByteFirst) {
        std::reverse(bytes, bytes + f->width);
    }
    std::memcpy(value, bytes, f->width);
    return 1;
}

void CEEP::SetDeviceIndex(int index) {
    deviceIndex = index;
}
int CEEP::GetDeviceIndex() {
    return deviceIndex;
}
void CEEP::SetFwVer(DWORD version) {
    fwVer = version;
}
DWORD CEEP::GetFwVer() {
    return fwVer;
}
void CEEP::SetStatus(DWORD value) {
    status = value;
}
DWORD CEEP::GetStatus() {
    return status;
}
BYTE* CEEP::GetConfigPtr() {
    return config;
}
LONG CEEP::GetConfigSize() {
    return kImageBytes;
}
BYTE* CEEP::GetFirmwarePtr() {
    return firmware;
}
LONG CEEP::GetFirmwareSize() {
    return firmwareSize;
}
int CEEP::IsDummy() {
    return dummy;
}

int CEEP::GetFirmware(BYTE* out, int length) {
    if (out == nullptr || length > firmwareSize) {
        return 0;
    }
    if (firmware != nullptr && length > firmwareHeld_) {
        return 0;
    }
    if (firmware != nullptr && length > 0) {
        std::memcpy(out, firmware, length);
    }
    return 1;
}

int CEEP::FirmwareAreaSize() const {
    return AreaForInstall(firmwareSize);
}

int CEEP::FirmwareHeld() const {
    return firmwareHeld_;
}

void CEEP::GetBin(BYTE* out) {
    std::memcpy(out, config, kConfigBytes);
    if (firmware == nullptr || firmwareSize <= 0) {
        return;
    }
    int copied = std::min(firmwareSize, firmwareHeld_);
    std::memcpy(out + kConfigBytes, firmware, copied);
    std::memset(out + kConfigBytes + copied, 0xFF, firmwareSize - copied);
}

int CEEP::SetVID(WORD vid) {
    return Store16(config + kVendorId, vid);
}
WORD CEEP::GetVID() {
    return Get16(config + kVendorId);
}
int CEEP::SetPID(WORD pid) {
    return Store16(config + kProductId, pid);
}
WORD CEEP::GetPID() {
    return Get16(config + kProductId);
}
int CEEP::SetREV(WORD rev) {
    return Store16(config + kRelease, rev);
}
WORD CEEP::GetREV() {
    return Get16(config + kRelease);
}
int CEEP::SetGpioMask(WORD mask) {
    return Store16(config + 250, mask);
}
WORD CEEP::GetGpioMask() {
    return Get16(config + 250);
}
int CEEP::SetGpioValue(WORD value) {
    return Store16(config + 252, value);
}
WORD CEEP::GetGpioValue() {
    return Get16(config + 252);
}
int CEEP::SetChipId(DWORD id) {
    return Store32(config + kChipId, id);
}
DWORD CEEP::GetChipId() {
    return Get32(config + kChipId);
}
int CEEP::SetChipVer(DWORD version) {
    Put32(config + kChipVersion, version);
    fwVer = version;
    return 1;
}
DWORD CEEP::GetChipVer() {
    return Get32(config + kChipVersion);
}

int CEEP::SetSelfPower(int on) {
    return SetBit(&config[kAttributes], 6, on);
}
int CEEP::IsSelfPower() {
    return TestBit(config[kAttributes], 6);
}
int CEEP::SetRemoteWakeup(int on) {
    return SetBit(&config[kAttributes], 5, on);
}
int CEEP::IsRemoteWakeup() {
    return TestBit(config[kAttributes], 5);
}
int CEEP::SetWriteProtected(int on) {
    return SetBit(&config[kFeature10], 5, on);
}
int CEEP::IsWriteProtected() {
    return TestBit(config[kFeature10], 5);
}
int CEEP::SetSpeedIndicated(int on) {
    return SetBit(&config[kFeature10], 4, on);
}
int CEEP::IsSpeedIndicated() {
    return TestBit(config[kFeature10], 4);
}
int CEEP::SetSuspendSupport(int on) {
    return SetBit(&config[kFeature10], 3, on);
}
int CEEP::IsSuspendSupport() {
    return TestBit(config[kFeature10], 3);
}

int CEEP::SetConfigData(const BYTE* data, int length) {
    if (data != nullptr && length > 0) {
        std::memmove(config, data, std::min(length, kImageBytes));
    }
    return 1;
}

int CEEP::GetConfigData(BYTE* out, int length) {
    if (out != nullptr && length > 0) {
        std::memmove(out, config, std::min(length, kImageBytes));
    }
    return 1;
}

int CEEP::IsFwExist() {
    return config[kFirmwareMarker] == kMarkerPresent && firmware != nullptr ? 1 : 0;
}
