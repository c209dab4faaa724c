#pragma once
#include "chip/progress.h"
#include "device_library/zorvex.h"
