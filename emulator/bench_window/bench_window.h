// The bench window: what a person does at the station's bench while the
// station runs. One row per bench device with its port, whether it is
// plugged and at which speed, buttons to plug a fresh device, unplug,
// power-cycle, replug at USB 2.0 or back at USB 3.0, to hold the bridge's
// button down, and its LEDs as they light. Each button is named
// "<device>.<its text>" and each LED "<device>.<pin>" (P1_4, say).
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "emulator/bench.h"

namespace emulator {

class BenchWindow : public QWidget {
public:
    // devices: the names of the bench's devices, in port order. The bench
    // must outlive the window.
    BenchWindow(Bench& bench, std::vector<std::string> devices, QWidget* parent = nullptr);

    // Power-cycled devices stay off this long (platform clock).
    static constexpr int64_t kOffMicros = 1500 * 1000;

    // Reads every device's state into the rows (also runs every 200 ms).
    void Refresh();

private:
    struct Row {
        std::string device;
        QLabel* state;
        std::vector<QLabel*> leds;
        UsbSpeed speed = UsbSpeed::Super;
        bool buttonHeld = false;
    };
    void AddRow(int line, const std::string& device);
    void PressButton(Row& row, bool pressed);

    Bench& bench_;
    std::vector<Row> rows_;
    QTimer refresh_;
};

}  // namespace emulator
