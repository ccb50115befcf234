#include "sessions/session_request_rules.hpp"

#include "core/app_error.hpp"
#include "core/log/log.hpp"

namespace qz::sessions {
namespace {

constexpr std::string_view kSessionLogTarget = "quillarbor_lib::commands::session";

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character starting at `i`; `length` is how many bytes it
// took. A byte that does not start a valid sequence reads as U+FFFD (not white
// space), one byte long.
char32_t decode_session_char(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + extra >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (next & 0x3F);
  }
  length = extra + 1;
  return value;
}

// The start of the last character that begins before `end`.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_session_char(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_char_start(text, end);
    std::size_t length = 0;
    const char32_t c = decode_session_char(text, start, length);
    if (start + length != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string isolation_or_default(std::optional<std::string> requested) {
  if (requested) return std::move(*requested);
  return std::string(kSharedIsolation);
}

std::optional<std::string> resolve_opencode_session_model(agents::AgentId agent,
                                                          std::optional<std::string> requested,
                                                          const SelectedModelLoader& load_selected_model) {
  if (agent != agents::AgentId::kOpenCode || requested) return requested;
  auto loaded = load_selected_model();
  if (!loaded.has_value()) return std::nullopt;
  return non_blank(std::move(*loaded));
}

std::optional<std::string> restore_session_model(std::optional<std::string> current,
                                                 const Result<std::optional<std::string>, std::string>& loaded) {
  if (current) return current;
  if (!loaded.has_value()) return std::nullopt;
  return non_blank(*loaded);
}

std::optional<std::string> read_recovery_base_tree(const std::optional<std::string>& session_id,
                                                   const StoredWorkspaceReader& read_workspace) {
  if (!session_id) return std::nullopt;
  auto stored = read_workspace(*session_id);
  if (!stored.has_value()) {
    QZ_LOG_WARN(kSessionLogTarget, "Failed to read recovery base tree for session {}: {}", *session_id,
                stored.error().display());
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  return std::move((*stored)->base_tree_sha);
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trim_unicode_white_space(*text));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> first_or_trimmed(std::optional<std::string> first, const std::optional<std::string>& second) {
  if (first) return first;
  return non_empty(trimmed(second));
}

std::optional<std::string> unless_equal(std::optional<std::string> text, std::string_view other) {
  if (text && *text == other) return std::nullopt;
  return text;
}

}  // namespace qz::sessions
