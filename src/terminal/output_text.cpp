#include "terminal/output_text.hpp"

#include "core/utf8.hpp"

namespace qz::terminal {

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const std::size_t start = size - back;
    const auto byte = static_cast<unsigned char>(bytes[start]);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte: look further back
    // A lead byte: incomplete when it needs more bytes than there are and
    // the ones present may still begin a well-formed character.
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
    if (needed > back && utf8_ill_formed_length(bytes, start) == back) return back;
    return 0;
  }
  return 0;
}

std::string Utf8Carry::decode(std::string_view bytes) {
  std::string joined;
  if (!tail_.empty()) {
    joined = std::move(tail_);
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t open = incomplete_utf8_tail(bytes);
  const std::string_view whole = bytes.substr(0, bytes.size() - open);
  // Terminal output is almost always valid: then it is taken as it is.
  std::string text = is_valid_utf8(whole) ? std::string(whole) : to_valid_utf8(whole);
  tail_.assign(bytes.substr(bytes.size() - open));
  return text;
}

std::string Utf8Carry::finish() {
  std::string text = to_valid_utf8(tail_);
  tail_.clear();
  return text;
}

void DevServerLineScanner::scan(std::string_view text,
                                const std::function<void(const DetectedDevServerPort&)>& announce) {
  pending_.append(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    std::string_view line(pending_.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
    if (line.empty()) continue;
    if (auto found = detect_(line); found && announced_.insert(found->port).second) announce(*found);
  }
  pending_.erase(0, start);
  if (pending_.size() > kPendingLimit) pending_.clear();
}

}  // namespace qz::terminal
