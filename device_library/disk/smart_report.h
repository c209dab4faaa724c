// The SMART data and threshold sectors read into the caller's
// DiskLogicalInfo, and the names of SMART attributes.
#pragma once

#include "device_library/zorvex.h"

namespace zorvex {

// Each writes only its own fields of the report and does no I/O; neither
// checks the sector's revision or checksum. Attributes: id, value and
// worst of the 30 entries in order, the temperature (raw low byte of the
// first of 190, 194, 231 that is nonzero), attribute 2's value, the
// off-line collection time and the three self-test bytes. Thresholds: each
// entry's threshold from the last threshold entry with its id.
void ParseSmartAttributes(const BYTE* data, DiskLogicalInfo* report);
void ParseSmartThresholds(const BYTE* thresholds, DiskLogicalInfo* report);

// The attribute's name, or "Unknow".
const char* SmartAttributeName(int id);

}  // namespace zorvex
