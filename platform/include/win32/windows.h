// Everything of the Win32 stand-in in one include, as code written for
// Windows expects.
#pragma once

#include "win32/error.h"
#include "win32/file.h"
#include "win32/message.h"
#include "win32/message_box.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/time.h"
#include "win32/types.h"
