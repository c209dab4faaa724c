// The station program's run after its arguments are read, apart from main
// so that tests start it as the program does.
#pragma once

namespace station {

// Runs the station under the application object: with withBench, on the
// default emulated bench with its bench window beside the station. A
// refused state folder, a device library that did not start or another
// station on the folder is told in a box and ends it before anything else:
// the program's exit status is then 1, otherwise 0.
int RunStation(bool withBench);

}  // namespace station
