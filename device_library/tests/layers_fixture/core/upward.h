#pragma once
#include "core/beside.h"
#include "transport/commands.h"
#include "win32/types.h"
