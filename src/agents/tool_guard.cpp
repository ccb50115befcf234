/*
 * Reads the guarded commands out of a handover document's front matter and looks for them in a
 * shell command. Loading feeds the file's text to the parser, and the resulting list goes to the
 * matcher along with the command. The matcher brings both sides to the same spacing before it
 * compares them, so differences in blanks don't matter, while letter case does. An empty list
 * matches nothing.
 */
#include "agents/tool_guard.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents {
namespace {

// Strips double quotes first, then single ones, then trims again, so "' make deploy '" in double
// and single quotes becomes make deploy. Each side is stripped on its own, so the quotes need not
// pair up.
std::string guard_entry_text(std::string_view raw) {
  std::string_view entry = trim_white_space(raw);
  while (!entry.empty() && entry.front() == '"') entry.remove_prefix(1);
  while (!entry.empty() && entry.back() == '"') entry.remove_suffix(1);
  while (!entry.empty() && entry.front() == '\'') entry.remove_prefix(1);
  while (!entry.empty() && entry.back() == '\'') entry.remove_suffix(1);
  return std::string(trim_white_space(entry));
}

// Hyphen and dot count as word characters, so the entry deploy is not found in deploy-all or
// deploy.sh; a slash does not, so it is found in ./deploy. The cast is needed because isalnum is
// undefined for negative char values.
bool is_guard_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

}  // namespace

std::vector<std::string> parse_worktree_deploy_guard(std::string_view document) {
  while (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The comparison includes the end, so even an empty document yields one (empty) line.
  while (start <= document.size()) {
    const auto end = document.find('\n', start);
    std::string_view line = document.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(trim_white_space(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.empty() || lines.front() != "---") return {};
  std::vector<std::string> entries;
  bool open = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Must come before the dash test below, or the closing marker would be read as a list item.
    // The lines are already trimmed, so indentation plays no part.
    if (line == "---") return entries;
    if (open) {
      if (line.starts_with("-")) {
        std::string entry = guard_entry_text(std::string_view(line).substr(1));
        if (!entry.empty()) entries.push_back(std::move(entry));
        continue;
      }
      if (line.empty() || line == "guard:") continue;
      // Whatever closes the list opens nothing, a longer "guard:" line too:
      // only a later "guard:" line opens it again.
      open = false;
      continue;
    }
    if (line.starts_with("guard:")) open = true;
  }
  return {};  // no closing marker
}

std::vector<std::string> load_worktree_deploy_guard(const std::filesystem::path& checkout) {
  auto text = fs::read_file(checkout / ".quillarbor" / "handover.md");
  if (!text.has_value() || !is_valid_utf8(*text)) return {};
  return parse_worktree_deploy_guard(*text);
}

std::string normalize_command_whitespace(std::string_view text) {
  std::string out;
  std::string word;
  // Puts a blank before each word but the first, so outer and repeated white space vanish: "  make
  // deploy " becomes "make deploy".
  auto end_word = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) length = 1;  // a stray byte is part of a word
    // A single byte of 0x80 or above is a stray one and is not decoded; it goes into the word as
    // it is.
    const bool blank = length > 1 || static_cast<unsigned char>(text[i]) < 0x80
                           ? is_white_space(utf8_code_point(text, i, length))
                           : false;
    if (blank) {
      end_word();
    } else {
      word.append(text.substr(i, length));
    }
    i += length;
  }
  end_word();
  return out;
}

std::optional<std::string> match_worktree_deploy_guard(std::string_view command, const std::vector<std::string>& guard,
                                                       std::string_view checkout) {
  const std::string normalized = normalize_command_whitespace(command);
  for (const auto& entry : guard) {
    const std::string needle = normalize_command_whitespace(entry);
    // An empty needle would be found at every position.
    if (needle.empty()) continue;
    // A hit that fails the boundary test does not end the search. For deploy in "predeploy
    // deploy", the hit at 3 is rejected because an e precedes it, and the one at 10 is accepted.
    for (std::size_t at = normalized.find(needle); at != std::string::npos; at = normalized.find(needle, at + 1)) {
      const std::size_t end = at + needle.size();
      const bool left = at == 0 || !is_guard_word_char(normalized[at - 1]);
      const bool right = end == normalized.size() || !is_guard_word_char(normalized[end]);
      if (left && right) {
        return "\"" + entry +
               "\" is declared as a post-merge action for this project (.quillarbor/handover.md) and must not run "
               "from an isolated worktree \xE2\x80\x94 worktree state can lag deployed truth. Merge the branch first; "
               "the post-merge handover flow then runs it from the primary checkout (" +
               std::string(checkout) +
               "). Do not rework the command to bypass this \xE2\x80\x94 report it to the user instead.";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> extract_acp_command_text(const json::Value& tool_call) {
  const json::Value* raw = tool_call.find("rawInput");
  const json::Value* command = raw != nullptr ? raw->find("command") : nullptr;
  if (command == nullptr) return std::nullopt;
  if (command->is_string()) return *command->as_string();
  if (!command->is_array()) return std::nullopt;
  std::string joined;
  // Tracks whether a string was seen, which the text alone can't tell, since a part may be empty.
  // ["git", 1, "push"] gives "git push"; an array without strings gives nothing.
  bool any = false;
  for (const auto& part : *command->as_array()) {
    if (!part.is_string()) continue;
    if (any) joined += ' ';
    joined += *part.as_string();
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace qz::agents
