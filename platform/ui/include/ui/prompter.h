// Who answers message boxes on the GUI thread: a real QMessageBox, or in
// tests a prompter that records each box and answers from a script.
#pragma once

#include <deque>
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
