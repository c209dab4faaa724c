// The hook behind ReachStep.
#include "platform/step_hook.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex hookLock;
std::shared_ptr<const StepHook> theHook;

}  // namespace

void SetStepHook(StepHook hook) {
    std::lock_guard guard(hookLock);
    theHook = hook ? std::make_shared<const StepHook>(std::move(hook)) : nullptr;
}

void ReachStep(std::string_view step) {
    // The hook runs after the lock is let go, so it may itself call SetStepHook or ReachStep; this
    // reference keeps it alive if it is replaced meanwhile.
    std::shared_ptr<const StepHook> hook;
    {
        std::lock_guard guard(hookLock);
        hook = theHook;
    }
    if (hook) {
        (*hook)(step);
    }
}

}  // namespace platform
