// What the Tallo library exports; everything else in it stays hidden.
#pragma once

#if defined(TALLO_BUILDING)
#define TALLO_API __attribute__((visibility("default")))
#else
#define TALLO_API
#endif
