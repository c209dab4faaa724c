// The station program's run: the state folder and the device library
// checked and the station claimed, then the default bench of the emulated
// machine (eight flash-fitted bridges on an 8-port USB 3.0 hub) with its
// bench window, then the application object.
#include "station_program.h"

#include <memory>
#include <string>
#include <vector>

#include "app/station_claim.h"
#include "app/tavrix_app.h"
#include "bench_window.h"
#include "emulator/bridge/bridge_device.h"

namespace station {

int RunStation(bool withBench) {
    // Nothing is built and no window shows before the state folder is found
    // ours and no other station runs on it: a second bench would empty the
    // running station's volumes. The claim is let go after the bench.
    if (!StateFolderAccepted() || !LibraryStarted()) {
        return 1;
    }
    StationClaim claim;
    if (!claim.Take()) {
        return 1;
    }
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
        theApp.besideWindow = window.get();
    }
    theApp.InitInstance();
    theApp.besideWindow = nullptr;
    window.reset();
    bench.reset();
    return theApp.exitCode;
}

}  // namespace station
