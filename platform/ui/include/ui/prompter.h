// Who answers message boxes on the GUI thread: a real QMessageBox, or in
// tests a prompter that records each box and answers from a script.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message_box.h"

namespace ui {

class Prompter {
public:
    virtual ~Prompter() = default;
    // Runs on the GUI thread (or the caller's when there is no Application);
    // returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int Ask(const platform::MessageBoxRequest& request) = 0;
};

// The operator's box: a QMessageBox modal to the owner's window chain only.
class QtPrompter : public Prompter {
public:
    int Ask(const platform::MessageBoxRequest& request) override;
};

// Installs prompter (null: the QtPrompter) and returns the one it replaces.
std::shared_ptr<Prompter> SetPrompter(std::shared_ptr<Prompter> prompter);
std::shared_ptr<Prompter> CurrentPrompter();

// A question only a click answers (MB_YESBYCLICK) that a scanner typed
// into while it was open: those keys, and the rest of that same scan up to
// its Enter, are thrown away, so that neither answers it nor lands in the
// window under it (the guard, application-wide). Nothing typed at the
// question: nothing is thrown away and no guard runs. GUI thread only.
struct ThrownScan {
    QString keys;           // the scan's keys thrown away so far; empty: none
    bool guarding = false;  // the rest of the scan is still thrown away, up to its Enter
};
// What the last question asked through the operator's box threw away
// (nothing once another box has been asked, or when another prompter
// answered it).
ThrownScan ThrownAtTheLastQuestion();
// Ends the running guard as an Enter does: a click on OK, or the end of
// the dialog or batch it protects. Nothing when none runs.
void EndScanGuard();
// Calls ended with the keys thrown away when a running guard ends (its
// Enter or EndScanGuard), until context is destroyed.
void WhenScanGuardEnds(QObject* context, std::function<void(const QString& keys)> ended);

// For tests: records every box and answers with the queued answers in
// order, then with the box's cautious answer (platform::CautiousAnswer).
class TestPrompter : public Prompter {
public:
    struct Box {
        platform::MessageBoxRequest request;
        std::thread::id thread;  // where it was answered
    };

    void QueueAnswer(int answer);
    std::vector<Box> Boxes() const;
    int Ask(const platform::MessageBoxRequest& request) override;

private:
    mutable std::mutex lock_;
    std::deque<int> answers_;
    std::vector<Box> boxes_;
};

}  // namespace ui
