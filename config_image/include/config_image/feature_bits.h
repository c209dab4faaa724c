// What each bit of the three feature bytes means to the bridge firmware, as
// the station's feature dialog labels its check boxes ("NC": no function).
// The image class stores these bytes whole and names only a few bits.
#pragma once

namespace config_image {

struct FeatureByte {
    int imageOffset;
    int fieldId;
    const char* bits[8];  // bit 0 first
};

inline constexpr FeatureByte kFeatureBytes[] = {
    {10,
     14,
     {"Force USB Sub Class 02", "Force using PIO transfer mode",
      "Enable USB attach before HDD/ODD initialization", "Device power control(Suspend Indicator)",
      "SATA Speed Indicator", "Write Protect", "Force SATA 3G", "HDD Standby"}},
    {239,
     15,
     {"Vendor String", "Force Usb Sub Class 05", "Auto-Run Secure (Vaultiq)",
      "ESD protect / Not Detach", "Not Wait Sata Phy Ready 1 Sec", "Breathing LED enable", "NC",
      "NC"}},
    {249,
     17,
     {"Disable START_STOP Command", "Zorvex B Not Suspend", "NC", "CPU 30Mhz",
      "Support SATA Hot Plug", "Force Suspend", "Disable Regulator Power Off", "Write Stall"}},
};

}  // namespace config_image
