// TavrixMFG's entry: the GUI, the default bench of the emulated machine
// (eight flash-fitted bridges on an 8-port USB 3.0 hub) with its bench
// window beside the station unless --no-bench asks for no bench, then the
// application object. --set-engineer-password sets the engineer-mode
// password from standard input and ends, without windows.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "app/tavrix_app.h"
#include "bench_window.h"
#include "emulator/bridge/bridge_device.h"
#include "setup/password_command.h"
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

    std::unique_ptr<emulator::Bench> bench;
    std::unique_ptr<emulator::BenchWindow> window;
    if (withBench) {
        emulator::BenchSpec spec = emulator::DefaultBench();
        std::vector<std::string> names;
        for (const emulator::DeviceSpec& device : spec.devices) {
            names.push_back(device.name);
        }
        bench = std::make_unique<emulator::Bench>(spec);
        window = std::make_unique<emulator::BenchWindow>(*bench, names);
        window->show();
        station::theApp.besideWindow = window.get();
    }
    station::theApp.InitInstance();
    window.reset();
    bench.reset();
    return station::theApp.exitCode;
}
