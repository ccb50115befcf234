/*
 * Compares each step passed with the one named in the environment and raises SIGKILL once that
 * step has been passed often enough, so no handler, destructor or flush runs. Only matching steps
 * are counted.
 */
#include "core/kill_point/kill_point.hpp"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

namespace qz::core {
namespace {

struct KillTarget {
  std::string step;
  long pass = 1;
};

// Read once: the variable is fixed for the life of the process.
const std::optional<KillTarget>& kill_target() {
  static const std::optional<KillTarget> target = []() -> std::optional<KillTarget> {
    const char* text = std::getenv("QUILLARBOR_KILL_AT");
    if (text == nullptr || *text == '\0') return std::nullopt;
    KillTarget parsed{text};
    // "a.b#3" gives step "a.b" and pass 3. A count that is not wholly a positive number, such as
    // "0" or "3x", leaves pass at 1, and the suffix is cut off either way.
    if (const auto hash = parsed.step.find('#'); hash != std::string::npos) {
      const std::string count = parsed.step.substr(hash + 1);
      long pass = 0;
      const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pass);
      if (error == std::errc() && end == count.data() + count.size() && pass > 0) parsed.pass = pass;
      parsed.step.resize(hash);
    }
    return parsed;
  }();
  return target;
}

std::atomic<long> passes{0};

}  // namespace

void kill_point(std::string_view step) {
  const auto& target = kill_target();
  if (!target || step != target->step) return;
  if (passes.fetch_add(1, std::memory_order_relaxed) + 1 >= target->pass) ::raise(SIGKILL);
}

}  // namespace qz::core
