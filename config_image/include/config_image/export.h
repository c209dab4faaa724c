// What the Zorvex library exports. The library is built with hidden
// visibility, so only names marked here leave it: the image class, the
// firmware readers and the log writers (the device functions join later).
#pragma once

#define ZORVEX_API __attribute__((visibility("default")))
