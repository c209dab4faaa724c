// The message-box prompters.
#include "ui/prompter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <utility>
#include <vector>

#include "gui_state.h"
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

struct Buttons {
    QMessageBox::StandardButtons all;
    QMessageBox::StandardButton preset;  // the one Enter presses
};

// The box's buttons, and as its default the one its flag names in
// Windows's order (the first when the flag names none of them). A Yes
// answered only by a click is never the default.
Buttons ButtonsOf(UINT type) {
    std::vector<QMessageBox::StandardButton> order;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            order = {QMessageBox::Ok, QMessageBox::Cancel};
            break;
        case MB_YESNOCANCEL:
            order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
            break;
        case MB_YESNO:
            order = {QMessageBox::Yes, QMessageBox::No};
            break;
        default:
            order = {QMessageBox::Ok};
            break;
    }
    Buttons buttons{{}, order.front()};
    for (QMessageBox::StandardButton button : order) {
        buttons.all |= button;
    }
    if (const size_t nth = (type & MB_DEFMASK) >> 8; nth < order.size()) {
        buttons.preset = order[nth];
    }
    if ((type & MB_YESBYCLICK) != 0 && buttons.preset == QMessageBox::Yes) {
        buttons.preset = QMessageBox::No;
    }
    return buttons;
}

bool IsEnter(const QEvent* event) {
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The keys a scanner typed into a click-only question, and the rest of
// that scan: watched while the question is open, then, when the scan ran
// past it, every key the application receives is swallowed up to the
// scan's Enter, which goes too. One at a time, on the GUI thread.
class ScanGuard : public QObject {
public:
    static ScanGuard& The() {
        static ScanGuard* guard = new ScanGuard;  // outlives static destructors
        return *guard;
    }

    // From the question's showing until its answer.
    void Watch(QMessageBox& box) {
        End();
        thrown_ = {};
        box_ = &box;
        watching_ = true;
        enterAtBox_ = false;
        qApp->installEventFilter(this);
    }
    // The question has its answer: keys may come before exec returns.
    void Answered() {
        watching_ = false;
        if (thrown_.keys.isEmpty() || enterAtBox_) {
            qApp->removeEventFilter(this);  // nothing typed, or the scan ended there
            return;
        }
        thrown_.guarding = true;
    }
    void End() {
        if (!watching_ && !thrown_.guarding) {
            return;
        }
        watching_ = false;
        qApp->removeEventFilter(this);
        if (std::exchange(thrown_.guarding, false)) {
            const QString keys = thrown_.keys;
            const auto told = ended_;  // a listener may end or listen again
            for (const auto& [context, ended] : told) {
                if (context) {
                    ended(keys);
                }
            }
        }
    }
    const ThrownScan& Thrown() const { return thrown_; }
    // Another box is asked: what a question before it threw away is told.
    void Forget() {
        if (!thrown_.guarding) {
            thrown_ = {};
        }
    }
    void Listen(QObject* context, std::function<void(const QString&)> ended) {
        std::erase_if(ended_, [](const auto& listener) { return listener.first.isNull(); });
        ended_.emplace_back(context, std::move(ended));
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (watching_) {
            // Each key once, where it first arrives: the box's window.
            if (event->type() == QEvent::KeyPress && box_ &&
                target == static_cast<QObject*>(box_->windowHandle())) {
                Note(event);
            }
            return false;
        }
        switch (event->type()) {
            case QEvent::KeyPress:
                if (IsEnter(event)) {
                    End();
                } else {
                    Note(event);
                }
                return true;
            case QEvent::ShortcutOverride:
                event->accept();  // no shortcut either: the key goes on to be swallowed
                return true;
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
                return true;
            default:
                return false;
        }
    }

private:
    void Note(QEvent* event) {
        if (IsEnter(event)) {
            enterAtBox_ = true;
            return;
        }
        thrown_.keys += static_cast<QKeyEvent*>(event)->text();
    }

    ThrownScan thrown_;
    QPointer<QMessageBox> box_;
    bool watching_ = false;  // the question is open
    bool enterAtBox_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const QString&)>>> ended_;
};

// Yes without its mnemonic, focus or the default role: nothing typed
// reaches it.
void MakeYesClickOnly(QMessageBox& box) {
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    if (yes == nullptr) {
        return;
    }
    yes->setText(yes->text().remove(QLatin1Char('&')));
    yes->setFocusPolicy(Qt::NoFocus);
    if (auto* push = qobject_cast<QPushButton*>(yes)) {
        push->setAutoDefault(false);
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
    const Buttons buttons = ButtonsOf(request.type);
    QMessageBox box(IconOf(request.type), QString::fromStdU16String(request.caption),
                    QString::fromStdU16String(request.text), buttons.all,
                    WidgetFromHandle(request.owner));
    box.setWindowModality(Qt::WindowModal);  // blocks its owner's chain only, as a dialog does
    box.setDefaultButton(buttons.preset);
    const bool clickOnly = (request.type & MB_YESBYCLICK) != 0;
    const bool guarded = !clickOnly && ScanGuard::The().Thrown().guarding;
    if (clickOnly) {
        MakeYesClickOnly(box);
        ScanGuard::The().Watch(box);
        QObject::connect(&box, &QDialog::finished, [] { ScanGuard::The().Answered(); });
    }
    const int answer = AnswerOf(box.exec(), request.type);
    if (guarded) {
        ScanGuard::The().End();  // answered by a click, as the keys were swallowed
    }
    return answer;
}

ThrownScan ThrownAtTheLastQuestion() {
    return ScanGuard::The().Thrown();
}

namespace detail {
void NewMessageBox() {
    ScanGuard::The().Forget();
}
}  // namespace detail

void EndScanGuard() {
    ScanGuard::The().End();
}

void WhenScanGuardEnds(QObject* context, std::function<void(const QString& keys)> ended) {
    ScanGuard::The().Listen(context, std::move(ended));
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
