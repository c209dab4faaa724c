// TavrixMFG's entry: the GUI, then the station on the default emulated
// bench with its bench window beside it, unless --no-bench asks for no
// bench. --set-engineer-password sets the engineer-mode password from
// standard input and ends, without windows.
#include <unistd.h>

#include <cstring>

#include "app/tavrix_app.h"
#include "setup/password_command.h"
#include "station_program.h"
#include "ui/gui_thread.h"

int main(int argc, char** argv) {
    bool withBench = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-bench") == 0) {
            withBench = false;
        } else if (std::strcmp(argv[i], "--set-engineer-password") == 0) {
            station::UseProgramRegistryKey();
            return station::SetEngineerPasswordFromInput(STDIN_FILENO, stderr);
        }
    }
    ui::Application application(argc, argv);
    return station::RunStation(withBench);
}
