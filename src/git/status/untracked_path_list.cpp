/*
 * Splits NUL-separated git output into owned path strings, giving up at the first piece that is
 * not valid UTF-8.
 */
#include "git/status/untracked_path_list.hpp"

#include "core/utf8.hpp"

namespace qz::git {

Result<std::vector<std::string>, std::string> parse_untracked_path_list(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    const auto end = output.find('\0');
    const std::string_view piece = output.substr(0, end);
    // A last piece without a closing NUL still counts: "a\0b" gives "a" and "b".
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (piece.empty()) continue;
    if (!is_valid_utf8(piece)) {
      return fail(std::string("Team verifier found a non-UTF-8 untracked path; refusing an unsafe cache key"));
    }
    paths.emplace_back(piece);
  }
  return paths;
}

}  // namespace qz::git
