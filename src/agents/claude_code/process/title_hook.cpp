#include "agents/claude_code/process/title_hook.hpp"

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace qz::agents::claude_code {

namespace title_hook_detail {

constexpr std::string_view kAttachmentLineStart = "[Attached file: ";

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The byte length of the first `limit` scalars of valid UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == limit) return i;
      ++seen;
    }
  }
  return text.size();
}

// Every line that begins with the attachment marker goes, with its line feed.
std::string without_attachment_lines(std::string_view text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line_end = end == std::string_view::npos ? text.size() : end + 1;
    auto line = text.substr(start, line_end - start);
    if (!line.starts_with(kAttachmentLineStart)) kept.append(line);
    start = line_end;
  }
  return kept;
}

std::string_view without_leading_blank_lines(std::string_view text) {
  for (;;) {
    if (text.starts_with("\n")) {
      text.remove_prefix(1);
    } else if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
    } else {
      return text;
    }
  }
}

}  // namespace title_hook_detail

std::optional<std::string> session_title_for_prompt(std::string_view prompt) {
  using namespace title_hook_detail;
  if (scalar_count(prompt) < 3) return std::nullopt;
  auto stripped = without_attachment_lines(prompt);
  std::string message(without_leading_blank_lines(stripped));
  if (message.empty()) message = "Attachment";
  if (scalar_count(message) <= kSessionTitleMaxChars) return message;
  std::string title = message.substr(0, prefix_bytes(message, kSessionTitleMaxChars));
  if (auto space = title.rfind(' '); space != std::string::npos) title.resize(space);
  title += "...";
  return title;
}

std::optional<std::string> title_hook_reply(std::string_view payload) {
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  const std::string* prompt = nullptr;
  for (std::string_view key : {"prompt", "message", "content"}) {
    if (const auto* member = parsed->find(key); member != nullptr && member->is_string()) {
      prompt = member->as_string();
      break;
    }
  }
  if (prompt == nullptr || !is_valid_utf8(*prompt)) return std::nullopt;
  auto title = session_title_for_prompt(*prompt);
  if (!title) return std::nullopt;
  std::string reply;
  json::Writer writer(reply);
  writer.begin_object();
  writer.key("hookSpecificOutput");
  writer.begin_object();
  writer.key("sessionTitle");
  writer.string(*title);
  writer.end_object();
  writer.end_object();
  return reply;
}

}  // namespace qz::agents::claude_code
