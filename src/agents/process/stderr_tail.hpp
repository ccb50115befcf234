#pragma once
// The tail of an agent's standard error that its exit report quotes.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "agents/rpc/line_reader.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

// The newest lines an agent wrote to its standard error, oldest first; every
// agent family keeps one. Each line is at most 4 KiB and a few bytes, so the
// tail's text stays small whatever the agent writes.
using StderrTail = std::shared_ptr<sync::Guarded<std::deque<std::string>>>;
[[nodiscard]] StderrTail make_stderr_tail();
// The lines joined with "\n"; nothing when there are none.
[[nodiscard]] std::optional<std::string> stderr_tail_text(const StderrTail& tail);
// A stderr line as it is kept: as text (an ill-formed sequence becomes
// U+FFFD), and a line cut at the reader's limit ends in "…".
[[nodiscard]] std::string stderr_tail_line(const rpc::LineView& line);
// Appends `line` and drops the oldest past `max_lines`.
void keep_in_stderr_tail(const StderrTail& tail, std::string line, std::size_t max_lines);

}  // namespace qz::agents
