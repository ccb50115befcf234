/*
 * Scans a note body once from left to right and collects the double-bracket links outside code.
 * The scan carries two states, the open fence's character and an inline-code flag, and checks for
 * a fence line before it looks at either. `link_of` splits the text between the brackets, and an
 * empty result is dropped. A separate function hashes a body.
 */
#include "recall/index/wikilinks.hpp"

#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"

namespace qz::recall {
namespace {

// A run of three or more backticks or tildes at a line start.
bool is_fence_at(std::string_view body, std::size_t at) {
  const char c = body[at];
  if (c != '`' && c != '~') return false;
  if (at != 0 && body[at - 1] != '\n') return false;
  return at + 2 < body.size() && body[at + 1] == c && body[at + 2] == c;
}

// Cuts at the bar first, then `meta:`, then the hash, so a `#` in the display text is not taken
// for a heading. `meta:auth#Setup|Login` gives target `auth`, heading `Setup`, display `Login` and
// the meta flag. Blank text, or a target that ends up empty as in `#Setup`, gives no link.
std::optional<WikiLink> link_of(std::string_view inner_text) {
  const std::string_view inner = trim_white_space(inner_text);
  if (inner.empty()) return std::nullopt;
  WikiLink link;
  link.raw = std::string(inner);
  std::string_view target_part = inner;
  link.display = std::string(inner);
  if (const auto bar = inner.find('|'); bar != std::string_view::npos) {
    target_part = trim_white_space(inner.substr(0, bar));
    link.display = std::string(trim_white_space(inner.substr(bar + 1)));
  }
  if (target_part.starts_with("meta:")) {
    link.is_meta = true;
    target_part = trim_white_space(target_part.substr(5));
  }
  if (const auto hash = target_part.find('#'); hash != std::string_view::npos) {
    link.heading = std::string(trim_white_space(target_part.substr(hash + 1)));
    target_part = trim_white_space(target_part.substr(0, hash));
  }
  if (target_part.empty()) return std::nullopt;
  link.target = std::string(target_part);
  return link;
}

}  // namespace

std::vector<WikiLink> extract_wikilinks(std::string_view body) {
  std::vector<WikiLink> links;
  std::optional<char> fence;
  bool inline_code = false;
  std::size_t at = 0;
  while (at < body.size()) {
    // A fence line counts also after an unmatched backtick: what it fences is
    // code whatever came before it.
    if (is_fence_at(body, at)) {
      // Only the character that opened a fence closes it, so a `~~~` line within a backtick block
      // stays part of the code.
      if (!fence) {
        fence = body[at];
      } else if (*fence == body[at]) {
        fence.reset();
      }
      // The rest of the fence line is skipped, which keeps its own backticks from flipping
      // `inline_code`.
      const auto line_end = body.find('\n', at);
      at = line_end == std::string_view::npos ? body.size() : line_end + 1;
      continue;
    }
    const char c = body[at];
    if (fence) {
      ++at;
      continue;
    }
    if (c == '`') {
      inline_code = !inline_code;
      ++at;
      continue;
    }
    if (inline_code) {
      ++at;
      continue;
    }
    // Four bytes are the least that can hold `[[]]`.
    if (c == '[' && at + 1 < body.size() && body[at + 1] == '[' && body.size() - at >= 4) {
      const auto close = body.find("]]", at + 2);
      if (close == std::string_view::npos) {
        ++at;
        continue;
      }
      if (auto link = link_of(body.substr(at + 2, close - at - 2))) links.push_back(std::move(*link));
      // The scan goes on behind the closing pair even when `link_of` found no link.
      at = close + 2;
      continue;
    }
    ++at;
  }
  return links;
}

std::string compute_body_hash(std::string_view body) { return git::Sha256Digest().update(body).hex(); }

}  // namespace qz::recall
