#pragma once
// The front-matter block of a Markdown file: an opening "---" line feed at
// the start (after any U+FEFF characters), then the block, then the first
// line that is exactly "---" once its trailing CR and LF characters are
// removed. An opening "---" followed by CR LF does not open a block; a
// closing one does close it. Pure.

#include <optional>
#include <string_view>

namespace qz::utils {

struct DelimitedFrontMatter {
  std::string_view front_matter;  // after the opening line, up to the closing line (its last LF included)
  std::string_view remainder;     // after the closing line's LF; empty when it is the last line
};

// Nothing when the text has no opening or no closing delimiter.
[[nodiscard]] std::optional<DelimitedFrontMatter> split_front_matter_block(std::string_view text);

}  // namespace qz::utils
