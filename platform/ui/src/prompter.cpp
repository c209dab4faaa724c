// The message-box prompters.
#include "ui/prompter.h"

#include <QMessageBox>

#include "ui/window.h"

namespace ui {
namespace {

struct Current {
    std::mutex lock;
    std::shared_ptr<Prompter> prompter = std::make_shared<QtPrompter>();
};

Current& State() {
    static Current* current = new Current;  // outlives static destructors
    return *current;
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MB_YESNOCANCEL:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MB_YESNO:
            return QMessageBox::Yes | QMessageBox::No;
        default:
            return QMessageBox::Ok;
    }
}

int AnswerOf(int button, UINT type) {
    switch (button) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return platform::CautiousAnswer(type);  // closed some other way
    }
}

}  // namespace

int QtPrompter::Ask(const platform::MessageBoxRequest& request) {
    QMessageBox box(IconOf(request.type), QString::fromStdU16String(request.caption),
                    QString::fromStdU16String(request.text), ButtonsOf(request.type),
                    WidgetFromHandle(request.owner));
    box.setWindowModality(Qt::WindowModal);  // blocks its owner's chain only, as a dialog does
    return AnswerOf(box.exec(), request.type);
}

std::shared_ptr<Prompter> SetPrompter(std::shared_ptr<Prompter> prompter) {
    if (!prompter) {
        prompter = std::make_shared<QtPrompter>();
    }
    std::lock_guard guard(State().lock);
    std::swap(State().prompter, prompter);
    return prompter;
}

std::shared_ptr<Prompter> CurrentPrompter() {
    std::lock_guard guard(State().lock);
    return State().prompter;
}

void TestPrompter::QueueAnswer(int answer) {
    std::lock_guard guard(lock_);
    answers_.push_back(answer);
}

std::vector<TestPrompter::Box> TestPrompter::Boxes() const {
    std::lock_guard guard(lock_);
    return boxes_;
}

int TestPrompter::Ask(const platform::MessageBoxRequest& request) {
    std::lock_guard guard(lock_);
    boxes_.push_back({request, std::this_thread::get_id()});
    if (answers_.empty()) {
        return platform::CautiousAnswer(request.type);
    }
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

}  // namespace ui
