// Everything of the Win32 stand-in in one include, as code written for
// Windows expects.
#pragma once

#include "win32/error.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "win32/types.h"
