#include "core/panic/main_guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"

namespace qz {

int run_main_guarded(const std::function<int()>& body) {
  set_current_thread_name("main");
  try {
    return body();
  } catch (...) {
    report_escaped_exception(std::current_exception(), std::source_location::current());
  }
  std::fflush(nullptr);
  // Exit without running static destructors: worker threads may still be
  // using the objects they would tear down.
  std::_Exit(kPanicExitCode);
}

}  // namespace qz
