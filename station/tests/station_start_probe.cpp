// The station started as the program starts it, watched by a person who
// reads every message box and sees every window that opens:
//   station_start_probe    runs the station on the default bench; prints
//                          "box: TEXT" for each message box (answered OK),
//                          "dialog: CLASS" for each modal dialog (cancelled)
//                          and "window: CLASS" for each other window shown,
//                          and ends with the station's exit status.
//   station_start_probe ERRNO   the same on a disk that makes nothing new
//                          (SetObjectFileFault) from the program's start,
//                          once the device library has loaded
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/wait_faults.h"
#include "station_program.h"
#include "ui/dialog.h"
#include "ui/gui_thread.h"
#include "ui/prompter.h"

namespace {

class Reader : public ui::Prompter {
public:
    int Ask(const platform::MessageBoxRequest& request) override {
        std::printf("box: %s\n", QString::fromStdU16String(request.text).toUtf8().constData());
        std::fflush(stdout);
        return IDOK;
    }
};

class WindowWatch : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow()) {
            std::printf("window: %s\n", object->metaObject()->className());
            std::fflush(stdout);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        platform::SetObjectFileFault(std::atoi(argv[1]));
    }
    ui::Application application(argc, argv);
    ui::SetPrompter(std::make_shared<Reader>());
    ui::SetModalHandler([](ui::Dialog& dialog) {
        std::printf("dialog: %s\n", dialog.metaObject()->className());
        std::fflush(stdout);
        dialog.EndDialog(IDCANCEL);
    });
    WindowWatch watch;
    application.installEventFilter(&watch);
    return station::RunStation(true);
}
