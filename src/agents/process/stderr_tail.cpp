/*
 * Keeps a bounded, lock-guarded queue of stderr lines that holders of the shared pointer append to
 * and read as one text.
 */
#include "agents/process/stderr_tail.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace qz::agents {

StderrTail make_stderr_tail() { return std::make_shared<sync::Guarded<std::deque<std::string>>>(); }

std::optional<std::string> stderr_tail_text(const StderrTail& tail) {
  auto lines = tail->lock();
  if (lines->empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += (*lines)[i];
  }
  return joined;
}

std::string stderr_tail_line(const rpc::LineView& line) {
  std::string text = to_valid_utf8(line.text);
  // These bytes are the UTF-8 ellipsis, added after the conversion.
  if (line.too_long) text += "\xE2\x80\xA6";
  return text;
}

void keep_in_stderr_tail(const StderrTail& tail, std::string line, std::size_t max_lines) {
  auto lines = tail->lock();
  // With max_lines 2, adding c to a, b drops a; 0 leaves nothing.
  lines->push_back(std::move(line));
  while (lines->size() > max_lines) lines->pop_front();
}

}  // namespace qz::agents
