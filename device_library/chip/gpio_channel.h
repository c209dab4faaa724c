// The GPIO channel of SCSI-bus bridges: an enable sequence of four
// READ(10) commands, then one READ(10) whose LBA carries the request.
// Each returns kZorvexOk, or kZorvexFailed when a command failed (outputs
// untouched then).
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "device_library/zorvex.h"

namespace zorvex {

int SetGpioHelper(const DeviceRecord& record, uint32_t word);
int GetGpioHelper(const DeviceRecord& record, uint16_t* word);
// Copies status-sector bytes 2-5 into identity bytes 40-43.
int GpioIdentifyHelper(const DeviceRecord& record, uint8_t* identity);

}  // namespace zorvex
