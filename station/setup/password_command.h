// `TavrixMFG --set-engineer-password`: sets the engineer-mode password from
// standard input, without the windows.
#pragma once

#include <cstdio>

namespace station {

// Reads the new password from the file descriptor input: from a terminal
// twice, without echo, with prompts on messages; otherwise one line (so a
// script or a test can set it). Stores its hash; from then on the factory
// password is refused. The exit status: 0 when stored, 1 when the input
// was empty, the two entries differ or the registry refused (the old
// password then stands); messages say which.
int SetEngineerPasswordFromInput(int input, std::FILE* messages);

}  // namespace station
