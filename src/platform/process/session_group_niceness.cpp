/*
 * Reads this process's own autogroup niceness, adds an increment and writes the sum to a child's
 * autogroup file. Each step that fails ends the attempt silently. The write acts on the whole
 * group the child is in, so the child must have its own session first, or the application's group
 * would change too.
 */
#include "platform/process/session_group_niceness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/fs/unique_fd.hpp"

namespace qz::process {
namespace session_group_niceness_detail {

// The text of a small /proc file, or nothing.
std::optional<std::string> read_small_file(const char* path) {
  fs::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[128];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool grouping_by_session() {
  const auto enabled = read_small_file("/proc/sys/kernel/sched_autogroup_enabled");
  // A kernel without this file counts as not grouping.
  return enabled && enabled->starts_with('1');
}

}  // namespace session_group_niceness_detail

std::optional<int> parse_autogroup_niceness(std::string_view text) {
  constexpr std::string_view kNice = " nice ";
  const auto at = text.find(kNice);
  if (!text.starts_with("/autogroup-") || at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(at + kNice.size());
  int nice = 0;
  // Parsing stops at the first non-digit, so the newline in "/autogroup-42 nice 5\n" does no harm
  // and the result is 5.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), nice);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return nice;
}

void lower_session_group(pid_t pid, int increment) {
  using namespace session_group_niceness_detail;
  if (increment <= 0 || !grouping_by_session()) return;
  const auto own = read_small_file("/proc/self/autogroup");
  const auto own_nice = own ? parse_autogroup_niceness(*own) : std::nullopt;
  if (!own_nice) return;
  // The sum starts from our own niceness, not the child's, so repeated calls don't add up: 0 plus
  // 10 writes 10 each time, and 15 plus 10 is held at 19.
  const std::string target = std::to_string(std::clamp(*own_nice + increment, -20, 19));
  const std::string path = "/proc/" + std::to_string(pid) + "/autogroup";
  fs::UniqueFd group(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!group) return;
  [[maybe_unused]] const auto written = ::write(group.get(), target.data(), target.size());
}

}  // namespace qz::process
