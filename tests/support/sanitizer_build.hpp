#pragma once
// How much longer the time budgets of work that starts a child program of
// ours must be under a sanitizer: every instrumented executable starts
// several times slower (the command gate's helper takes about 1.8 s under
// ASan), so a budget sized for the release build would run out before the
// child began. Release budgets stay as they are: scale a budget only where
// the child's start-up is inside it.

#include "core/toolchain/sanitizer_build.hpp"

namespace qz::testing {

using qz::kAddressSanitizerBuild;
using qz::kSanitizerBuild;
using qz::kThreadSanitizerBuild;

// The factor for such a budget: 1 in the release build.
inline constexpr int kSanitizerTimeScale = kSanitizerBuild ? 8 : 1;

}  // namespace qz::testing
