#pragma once
// The main-thread rule: a panic on the main thread ends the process.

#include <functional>

namespace qz {

// Names the calling thread "main" and runs `body`, returning its exit code.
// When a panic (or any other exception) escapes `body`, the panic hook has run
// (QZ_PANIC runs it when raised; other exceptions are reported here), the log
// and standard streams are flushed and the process ends at once with exit
// code 101; other threads are not waited for.
int run_main_guarded(const std::function<int()>& body);

inline constexpr int kPanicExitCode = 101;

}  // namespace qz
