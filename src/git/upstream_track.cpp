/*
 * Turns git's ahead/behind text into two numbers by trimming it, stripping the square brackets and
 * testing each comma-separated piece for a known word. A piece that matches neither word, such as
 * "gone", changes no count.
 */
#include "git/upstream_track.hpp"

#include <charconv>

namespace qz::git {
namespace {

bool is_track_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_track_text(std::string_view text) {
  while (!text.empty() && is_track_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_track_space(text.back())) text.remove_suffix(1);
  return text;
}

std::uint32_t parse_track_count(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "2x" stops before the x and 4294967296 does not fit in 32 bits; both give 0 rather than a
  // partial number.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

AheadBehind parse_upstream_track(std::string_view track) {
  std::string_view text = trim_track_text(track);
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);

  AheadBehind counts;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_track_text(text.substr(0, comma));
    if (piece.starts_with("ahead ")) counts.ahead = parse_track_count(piece.substr(6));
    if (piece.starts_with("behind ")) counts.behind = parse_track_count(piece.substr(7));
    // Has to come before the advance below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the loop forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return counts;
}

}  // namespace qz::git
