// The bench window's rows and what its buttons do to the bench.
#include "bench_window.h"

#include <QGridLayout>
#include <QPushButton>

#include "emulator/bridge/bridge_device.h"
#include "zorvex/wire.h"

namespace emulator {

namespace {

constexpr int kRefreshMs = 200;

// Every speed other than Super shows as USB 2.0.
QString SpeedText(UsbSpeed speed) {
    return speed == UsbSpeed::Super ? QStringLiteral("USB 3.0") : QStringLiteral("USB 2.0");
}

}  // namespace

BenchWindow::BenchWindow(Bench& bench, std::vector<std::string> devices, QWidget* parent)
    : QWidget(parent), bench_(bench) {
    setWindowTitle(QStringLiteral("Bench"));
    setObjectName(QStringLiteral("BenchWindow"));
    // Must come before the first AddRow, which fetches this grid through layout().
    new QGridLayout(this);
    rows_.reserve(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        AddRow(static_cast<int>(i), devices[i]);
    }
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    refresh_.start(kRefreshMs);
    // Fills the rows at once instead of leaving them blank until the first timer tick.
    Refresh();
}

void BenchWindow::AddRow(int line, const std::string& device) {
    auto* grid = static_cast<QGridLayout*>(layout());
    rows_.push_back(Row{device, new QLabel(this), {}});
    // The handlers below keep this index, not a reference to the row, because a reference would
    // dangle if the vector moved its elements.
    const size_t index = rows_.size() - 1;
    auto button = [&](int column, const char* text, auto action) {
        auto* push = new QPushButton(QString::fromLatin1(text), this);
        push->setObjectName(QString::fromStdString(device) + "." + text);
        grid->addWidget(push, line, column);
        // Refreshing right after the action shows its effect without waiting for the timer.
        connect(push, &QPushButton::clicked, this, [this, index, action] {
            action(rows_[index]);
            Refresh();
        });
        return push;
    };
    grid->addWidget(new QLabel(QString::fromStdString(device), this), line, 0);
    // As wide as its longest text from the start, so that the window keeps
    // its width (and its place beside the station) as devices come and go.
    rows_[index].state->setMinimumWidth(
        rows_[index].state->fontMetrics().horizontalAdvance(QStringLiteral("unplugged")));
    grid->addWidget(rows_[index].state, line, 1);
    // A fresh device goes into the station's own port, at USB 3.0, even
    // when the last one was moved to a USB 2.0 port.
    button(2, "Plug fresh", [this](Row& row) {
        if (!bench_.IsPlugged(row.device)) {
            bench_.Plug(row.device);
        }
        FreshDevice(bench_, row.device);
        // row.speed is the window's own record of the last speed chosen, so the extra replug
        // happens only after a move to USB 2.0.
        if (row.speed != UsbSpeed::Super) {
            row.speed = UsbSpeed::Super;
            bench_.Replug(row.device, row.speed);
        }
    });
    button(3, "Unplug", [this](Row& row) { bench_.Unplug(row.device); });
    // Returns at once. The bench brings the device back after the off time, and a later timer
    // refresh shows it.
    button(4, "Power cycle", [this](Row& row) { bench_.PowerCycle(row.device, kOffMicros); });
    button(5, "USB 2.0", [this](Row& row) {
        // Set before the replug so that the refresh after the click shows the new speed.
        row.speed = UsbSpeed::High;
        bench_.Replug(row.device, row.speed);
    });
    button(6, "USB 3.0", [this](Row& row) {
        row.speed = UsbSpeed::Super;
        bench_.Replug(row.device, row.speed);
    });
    // The click action is empty because the work hangs on toggled: one click holds the bridge's
    // button down, the next lets it go.
    auto* press = button(7, "Button", [](Row&) {});
    press->setCheckable(true);
    connect(press, &QPushButton::toggled, this,
            [this, index](bool held) { PressButton(rows_[index], held); });
    for (int pin = 0; pin < 16; ++pin) {
        if ((zorvex::wire::kLedPins >> pin) & 1) {
            auto* led = new QLabel(this);
            led->setFixedSize(14, 14);
            // The column is taken before the LED is added, so the LEDs fill columns 8, 9 and so on
            // in ascending pin order.
            grid->addWidget(led, line, 8 + static_cast<int>(rows_[index].leds.size()));
            rows_[index].leds.push_back(led);
            led->setProperty("pin", pin);
            // Pins 0 to 7 are named as port 1 and 8 to 15 as port 3: pin 4 gives P1_4, pin 12
            // gives P3_4.
            led->setObjectName(QString::fromStdString(device) +
                               QStringLiteral(".P%1_%2").arg(pin < 8 ? 1 : 3).arg(pin % 8));
        }
    }
}

void BenchWindow::PressButton(Row& row, bool pressed) {
    row.buttonHeld = pressed;
    // Without a bridge on the device, the press is only noted in the row.
    if (Bridge* bridge = BridgeOn(bench_, row.device)) {
        bridge->PressButton(zorvex::wire::kButtonPin, pressed);
    }
}

void BenchWindow::Refresh() {
    for (Row& row : rows_) {
        const bool plugged = bench_.IsPlugged(row.device);
        row.state->setText(plugged ? SpeedText(row.speed) : QStringLiteral("unplugged"));
        Bridge* bridge = BridgeOn(bench_, row.device);
        for (QLabel* led : row.leds) {
            // An LED needs both a bridge and a plugged device to show as lit, so the LEDs of an
            // unplugged device go dark. The pin comes from the property set in AddRow.
            const bool lit =
                bridge != nullptr && plugged && bridge->LedLit(led->property("pin").toInt());
            led->setStyleSheet(lit ? QStringLiteral("background: #2ecc40; border-radius: 7px")
                                   : QStringLiteral("background: #444; border-radius: 7px"));
            led->setToolTip(lit ? QStringLiteral("lit") : QStringLiteral("dark"));
        }
    }
}

}  // namespace emulator
