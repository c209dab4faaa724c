// Named steps of a program where a test may act: kill the process at an
// exact point of a save, or move the clock across midnight. Programs mark
// their steps with ReachStep; without a hook it does nothing.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

using StepHook = std::function<void(std::string_view step)>;

// Installs the hook for every thread of the process; an empty one removes it.
void SetStepHook(StepHook hook);
// Runs the hook, if any, on the calling thread.
void ReachStep(std::string_view step);

}  // namespace platform
