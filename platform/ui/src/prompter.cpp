// The message-box prompters.
#include "ui/prompter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <vector>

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

// Swallows every key the application receives until an Enter, which it
// swallows too: the rest of a scan that ran past a box that closed.
class KeysUntilEnter : public QObject {
public:
    static void Start() {
        static QPointer<KeysUntilEnter> running;
        if (!running) {
            running = new KeysUntilEnter(qApp);
            qApp->installEventFilter(running);
        }
    }

protected:
    explicit KeysUntilEnter(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* /*target*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    qApp->removeEventFilter(this);
                    deleteLater();
                }
                return true;
            }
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
    if ((request.type & MB_YESBYCLICK) != 0) {
        MakeYesClickOnly(box);
        // From the moment of the answer: keys may come before exec returns.
        QObject::connect(&box, &QDialog::finished, [] { KeysUntilEnter::Start(); });
    }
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
