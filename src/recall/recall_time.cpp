/*
 * Turns UTC moments into text: a compact stamp read from the given clock, and a spaced reading
 * form made by editing RFC 3339 text.
 */
#include "recall/recall_time.hpp"

#include <ctime>

#include "core/time/time_text.hpp"

namespace qz::recall {

std::string utc_stamp(const time::Clock& clock) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // A four-digit year gives fourteen digits and a terminator, well within 32 bytes.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return text;
}

std::string utc_display_time(time::TimePoint at) {
  std::string text = time::rfc3339(at, time::Fraction::kAuto);
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

}  // namespace qz::recall
