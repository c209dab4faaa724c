// GUI tests: one offscreen ui::Application for the whole test program (a
// gtest environment builds it on the main thread, which becomes the GUI
// thread), a test prompter and a modal-dialog script for the length of a
// scope, and a loop that runs the GUI until something has happened.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Types keys as a keyboard or a barcode scanner does, through the window
// system into the topmost modal window ('\r' is Return); the keys go to
// the widget that has its focus. A button that a key clicks by its
// mnemonic is pressed for a moment: that click ends before the next key.
inline void TypeOnKeyboard(const QString& keys) {
    auto clickEnded = [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return true;
        }
        const auto buttons = modal->findChildren<QAbstractButton*>();
        return std::none_of(buttons.begin(), buttons.end(),
                            [](QAbstractButton* button) { return button->isDown(); });
    };
    for (const QChar key : keys) {
        EXPECT_TRUE(RunGuiUntil(clickEnded));
        QWidget* modal = QApplication::activeModalWidget();
        QWindow* window = modal != nullptr ? modal->windowHandle() : QGuiApplication::focusWindow();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (window == nullptr && top->isVisible()) {
                window = top->windowHandle();
            }
        }
        if (window == nullptr) {
            continue;  // no window on screen: the key goes nowhere
        }
        // A window just shown takes the keys once it is active and its
        // focus has gone to a widget of it.
        window->requestActivate();
        RunGuiUntil(
            [window] {
                const QWidget* focus = QApplication::focusWidget();
                return window->isActive() && focus != nullptr &&
                       focus->window()->windowHandle() == window;
            },
            std::chrono::seconds(1));
        if (key == QLatin1Char('\r')) {
            QTest::keyClick(window, Qt::Key_Return);
        } else {
            QTest::keyClick(window, key.toLatin1());
        }
    }
    EXPECT_TRUE(RunGuiUntil(clickEnded));
}

// Message boxes are the operator's real ones while this lives, each
// answered by one Enter as soon as it shows: what a scanner's Enter, or a
// hasty key, gets from them. Their texts and answers are kept.
class ScopedEnterAtTheBox {
public:
    struct Prompter : ui::QtPrompter {
        int Ask(const platform::MessageBoxRequest& request) override {
            QTimer::singleShot(0, [] { TypeOnKeyboard(QStringLiteral("\r")); });
            const int answer = QtPrompter::Ask(request);
            asked.push_back({request.text, answer});
            return answer;
        }
        std::vector<std::pair<std::u16string, int>> asked;
    };

    ScopedEnterAtTheBox() : previous_(ui::SetPrompter(prompter_)) {}
    ~ScopedEnterAtTheBox() { ui::SetPrompter(previous_); }
    Prompter* operator->() { return prompter_.get(); }

private:
    std::shared_ptr<Prompter> prompter_ = std::make_shared<Prompter>();
    std::shared_ptr<ui::Prompter> previous_;
};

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
