// Everything of the Win32 stand-in in one include, as code written for
// Windows expects.
#pragma once

#include "win32/cfgmgr.h"
#include "win32/dbt.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/ioctl.h"
#include "win32/library.h"
#include "win32/message.h"
#include "win32/message_box.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/setupapi.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "win32/types.h"
#include "win32/usbioctl.h"
#include "win32/version.h"
