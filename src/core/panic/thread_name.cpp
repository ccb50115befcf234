#include "core/panic/thread_name.hpp"

#include <pthread.h>

namespace qz {
namespace {

thread_local std::optional<std::string> tls_thread_name;

}  // namespace

void set_current_thread_name(std::string_view name) {
  tls_thread_name = std::string(name);
  // The kernel keeps at most 15 bytes plus the terminator.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::optional<std::string> current_thread_name() { return tls_thread_name; }

}  // namespace qz
