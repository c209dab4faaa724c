// GUI tests: one offscreen ui::Application for the whole test program (a
// gtest environment builds it on the main thread, which becomes the GUI
// thread), a test prompter and a modal-dialog script for the length of a
// scope, and a loop that runs the GUI until something has happened.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <QtTest/QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ui/dialog.h"
#include "ui/file_dialog.h"
#include "ui/gui_thread.h"
#include "ui/prompter.h"

namespace ui_testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<ui::Application>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "ui-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<ui::Application> app_;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Message boxes go to a TestPrompter while this lives.
class ScopedPrompter {
public:
    ScopedPrompter() : previous_(ui::SetPrompter(prompter_)) {}
    ~ScopedPrompter() { ui::SetPrompter(previous_); }
    ui::TestPrompter& operator*() { return *prompter_; }
    ui::TestPrompter* operator->() { return prompter_.get(); }

private:
    std::shared_ptr<ui::TestPrompter> prompter_ = std::make_shared<ui::TestPrompter>();
    std::shared_ptr<ui::Prompter> previous_;
};

// File dialogs go to a TestFileChooser while this lives.
class ScopedFileChooser {
public:
    ScopedFileChooser() : previous_(ui::SetFileChooser(chooser_)) {}
    ~ScopedFileChooser() { ui::SetFileChooser(previous_); }
    ui::TestFileChooser& operator*() { return *chooser_; }
    ui::TestFileChooser* operator->() { return chooser_.get(); }

private:
    std::shared_ptr<ui::TestFileChooser> chooser_ = std::make_shared<ui::TestFileChooser>();
    std::shared_ptr<ui::FileChooser> previous_;
};

// Modal dialogs go to handler while this lives.
class ScopedModalHandler {
public:
    explicit ScopedModalHandler(ui::ModalHandler handler)
        : previous_(ui::SetModalHandler(std::move(handler))) {}
    ~ScopedModalHandler() { ui::SetModalHandler(std::move(previous_)); }

private:
    ui::ModalHandler previous_;
};

// Runs the GUI thread's events until done() holds; false when that takes
// longer than limit (a safety bound against a hang, not a timing check).
inline bool RunGuiUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A left click on widget as a person makes it: through the window system,
// so it is dropped when a modal window blocks the widget's window. The
// widget's window must be shown.
inline void ClickOnScreen(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint at = window->mapFromGlobal(widget->mapToGlobal(widget->rect().center()));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
}

// The widget as it would show on screen, kept as a PNG under dir when one
// is given (for a person to look at).
inline QImage Grab(QWidget& widget, const std::string& dir = {}, const std::string& name = {}) {
    QImage image = widget.grab().toImage();
    if (!dir.empty() && !name.empty()) {
        image.save(QString::fromStdString(dir + "/" + name + ".png"));
    }
    return image;
}

// True when the image holds more than one colour (something was drawn).
inline bool ShowsSomething(const QImage& image) {
    if (image.isNull()) {
        return false;
    }
    QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace ui_testing
