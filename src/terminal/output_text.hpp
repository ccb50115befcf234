#pragma once
// Terminal output bytes as text. A read of the pseudo-terminal may end in the
// middle of a character; the carry keeps such an incomplete tail (at most 3
// bytes) for the next read, so a character cut by a read boundary comes out
// whole. Everything else that is not UTF-8 becomes U+FFFD.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qz::terminal {

class Utf8Carry {
 public:
  // The text of the carried bytes followed by `bytes`, without the
  // incomplete character that may end them (kept for the next call).
  [[nodiscard]] std::string decode(std::string_view bytes);
  // What is left at the end of the output (an incomplete tail as U+FFFD).
  [[nodiscard]] std::string finish();

 private:
  std::string tail_;
};

// The bytes at the end of `bytes` that begin a character they do not
// complete: 0 to 3.
[[nodiscard]] std::size_t incomplete_utf8_tail(std::string_view bytes);

struct DetectedDevServerPort {
  std::uint16_t port = 0;
  std::string url;
};
// One line of output, without its line breaks, never empty.
using DevServerPortDetector = std::function<std::optional<DetectedDevServerPort>(std::string_view line)>;

// Cuts a dev server's output into lines (CR or LF ends one; empty lines are
// skipped) and reports each port the first time a line names it. A partial
// line waits for the next text; more than 4096 bytes without a line end are
// dropped.
class DevServerLineScanner {
 public:
  static constexpr std::size_t kPendingLimit = 4096;

  explicit DevServerLineScanner(DevServerPortDetector detect) : detect_(std::move(detect)) {}

  // Calls `announce` for each newly seen port, in line order.
  void scan(std::string_view text, const std::function<void(const DetectedDevServerPort&)>& announce);

 private:
  DevServerPortDetector detect_;
  std::string pending_;
  std::set<std::uint16_t> announced_;
};

}  // namespace qz::terminal
