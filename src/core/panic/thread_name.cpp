#include "core/panic/thread_name.hpp"

#include <pthread.h>
#include <unistd.h>

namespace qz {
namespace {

// Read and written only by the two functions below, which are never
// inlined: a panic raised in a coroutine of this library reads it, and a
// thread_local's address taken inside a coroutine body may be kept across a
// suspension and used on the thread that resumes it.
thread_local std::optional<std::string> tls_thread_name;

}  // namespace

[[gnu::noinline]] void set_current_thread_name(std::string_view name) {
  tls_thread_name = std::string(name);
  // The main thread's name is the process's own (what ps, top and pgrep
  // show), so it keeps the executable's; panic records still read the name
  // kept above.
  if (::gettid() == ::getpid()) return;
  // The kernel keeps at most 15 bytes plus the terminator.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

[[gnu::noinline]] std::optional<std::string> current_thread_name() { return tls_thread_name; }

}  // namespace qz
