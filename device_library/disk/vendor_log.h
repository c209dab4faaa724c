// The drive-vendor SMART log: one block kept three times, in the drive's
// SMART logs 88h and C0h and in a sector past the public area. Each way
// of reaching the drive has a write and a read sequence; a read checks
// that the three copies agree.
#pragma once

#include "core/device_record.h"

namespace zorvex {

// length is a positive multiple of 512 (the exports check it). Results: 0
// or the failing step's code (ZorvexResult's log codes; the pass-through
// way's codes of its own are below), -2 without memory for the scratch.
// After a failed read, data holds whatever the last step read.
int WriteLogByTunnel(const DeviceRecord& record, const BYTE* data, DWORD length);
int ReadLogByTunnel(const DeviceRecord& record, BYTE* data, DWORD length);
int WriteLogByPassThrough(const DeviceRecord& record, const BYTE* data, DWORD length);
int ReadLogByPassThrough(const DeviceRecord& record, BYTE* data, DWORD length);

// The pass-through way's own codes, which only decide whether the tunnel
// way runs; its switch left off (kZorvexLogSwitchOn) is reported too.
constexpr int kLogSatWrite88 = -204;
constexpr int kLogSatRead88 = -205;
constexpr int kLogSatWriteC0 = -210;
constexpr int kLogSatReadC0 = -211;
constexpr int kLogSwitchOff = -212;
constexpr int kLogSatSectorWrite = -216;
constexpr int kLogSatSectorRead = -217;
constexpr int kLogSatIdentify = -224;

}  // namespace zorvex
