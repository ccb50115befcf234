#pragma once
// How a finished program's output is shown in progress events and
// failure texts.

#include <optional>
#include <string>
#include <string_view>

namespace qz::scaffold {

// The trimmed standard error and standard output, the non-empty ones joined
// by a line feed (standard error first). When that has more than
// `max_lines` lines only the last `max_lines` remain, after a line
// "...(<dropped> lines omitted)".
[[nodiscard]] std::string join_text_lines(std::string_view err, std::string_view out, std::size_t max_lines);

// " (exit code N)", N being -1 when there is no exit code.
[[nodiscard]] std::string format_exit_code(std::optional<int> code);

}  // namespace qz::scaffold
