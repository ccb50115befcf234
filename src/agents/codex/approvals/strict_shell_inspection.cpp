/*
 * Reads a command approval's input and tries to list the paths the command would write. An
 * argument vector goes straight to the command rules, while command text is first split into
 * tokens and then into segments at the separators. Each segment's write targets, joined by its
 * redirection targets, are resolved against the working directory. The first refusal at any step
 * ends the inspection and becomes the reason. Even a complete inspection is classified as unknown,
 * with the number of paths found in the reason.
 */
#include "agents/codex/approvals/strict_shell_inspection.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "agents/codex/approvals/strict_command_rules.hpp"
#include "agents/codex/approvals/strict_write_targets.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace strict_shell_inspection_detail {

// Only a word token carries text. A redirect's target is the word token after it, and a separator
// does not record which operator it was.
struct ShellToken {
  enum class Kind { kWord, kSeparator, kRedirect };
  Kind kind = Kind::kWord;
  std::string word;
};
using TokenKind = ShellToken::Kind;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One left-to-right pass over the trimmed command text.
class ShellTokenizer {
 public:
  // Use a fresh tokenizer for each text, because the result is moved out of the member. "echo a
  // 2>out" gives the words echo and a, a redirect, then the word out; the 2 is dropped.
  StrictOutcome<std::vector<ShellToken>> run(std::string_view text) {
    enum class Quote { kNone, kSingle, kDouble } quote = Quote::kNone;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool has_next = i + 1 < text.size();
      // At the end of the text this is a NUL, which matches none of the operator characters
      // compared below.
      const char next = has_next ? text[i + 1] : '\0';
      // Inside single quotes everything up to the closing quote is literal, backslash and dollar
      // included.
      if (quote == Quote::kSingle) {
        if (c == '\'') {
          quote = Quote::kNone;
        } else {
          word_ += c;
        }
        continue;
      }
      if (quote == Quote::kDouble) {
        if (c == '"') {
          quote = Quote::kNone;
        } else if (c == '$' || c == '`') {
          return strict_unknown("dynamic expansion inside double quotes is not inspectable");
        } else if (c == '\\') {
          if (!has_next) return strict_malformed("dangling escape inside double quotes");
          word_ += next;
          ++i;
        } else {
          word_ += c;
        }
        continue;
      }
      switch (c) {
        case ' ':
        case '\t':
        // A carriage return counts as a blank, so a CRLF line end acts as one newline separator.
        case '\r':
          end_word();
          break;
        // Each of these is a separator of its own, so a semicolon directly followed by a newline
        // leaves an empty segment and is malformed.
        case '\n':
        case ';':
          QZ_TRY_VOID(append_separator());
          break;
        case '|':
          QZ_TRY_VOID(append_separator());
          // Skips the second bar, so "||" and "|" each yield one separator.
          if (next == '|') ++i;
          break;
        case '&':
          // An ampersand is read by what follows it: "&&" separates, "&>" redirects, and a digit
          // right after a redirect begins a descriptor word. Any other use is refused.
          if (next == '&') {
            QZ_TRY_VOID(append_separator());
            ++i;
          } else if (next == '>') {
            end_word();
            tokens_.push_back({TokenKind::kRedirect, {}});
            ++i;
          } else if (!tokens_.empty() && tokens_.back().kind == TokenKind::kRedirect && has_next &&
                     is_ascii_digit(next)) {
            // The start of a duplicated descriptor such as "&1".
            word_ += c;
            // The digits that follow join this word, so "2>&1" ends as a redirect and the word
            // "&1".
            in_word_ = true;
          } else {
            return strict_unknown("background shell execution is not inspectable");
          }
          break;
        case '>':
          // Text touching the operator is kept as a word unless it is all digits: "a>f" keeps a,
          // and "out2>f" keeps out2.
          if (in_word_ && !std::all_of(word_.begin(), word_.end(), is_ascii_digit)) {
            tokens_.push_back({TokenKind::kWord, word_});
          }
          // A word of digits only was the redirected descriptor's number.
          word_.clear();
          in_word_ = false;
          tokens_.push_back({TokenKind::kRedirect, {}});
          // Appending and truncating give the same token, since both write the target.
          if (next == '>') ++i;
          break;
        case '<':
          return strict_unknown("input redirection or heredoc syntax is not supported in STRICT mode");
        case '(':
        case ')':
        case '{':
        case '}':
          return strict_unknown("subshell/group syntax is not inspectable");
        // Refused even in the middle of a word, as in "a#b"; quoting or escaping the character
        // avoids this.
        case '#':
          return strict_unknown("shell comments are not inspectable");
        case '$':
        case '`':
          return strict_unknown("dynamic shell expansion is not inspectable");
        case '\'':
          quote = Quote::kSingle;
          // Set by the quote itself, so '' yields an empty word. The sed rule relies on that to
          // see the detached empty suffix in "sed -i '' s/a/b/ f".
          in_word_ = true;
          break;
        case '"':
          quote = Quote::kDouble;
          in_word_ = true;
          break;
        case '\\':
          if (!has_next) return strict_malformed("shell command ends with a dangling escape");
          word_ += next;
          in_word_ = true;
          ++i;
          break;
        default:
          word_ += c;
          in_word_ = true;
      }
    }
    if (quote != Quote::kNone) return strict_malformed("shell command contains an unterminated quote");
    // The last word has no blank after it, so it is closed here.
    end_word();
    return std::move(tokens_);
  }

 private:
  // Decides by the flag and not by the text, which keeps quoted empty words. Calling it between
  // words adds nothing.
  void end_word() {
    if (in_word_) tokens_.push_back({TokenKind::kWord, word_});
    word_.clear();
    in_word_ = false;
  }
  StrictOutcome<void> append_separator() {
    end_word();
    // Refuses a separator at the start or straight after another, as in "; a" or "a && ; b". A
    // separator after a bare redirect passes here and is refused later for its missing target.
    if (tokens_.empty() || tokens_.back().kind == TokenKind::kSeparator) {
      return strict_malformed("shell command contains an empty command segment");
    }
    tokens_.push_back({TokenKind::kSeparator, {}});
    return {};
  }

  std::vector<ShellToken> tokens_;
  std::string word_;
  // True once a word has begun, even if its text is still empty.
  bool in_word_ = false;
};

// "&1" and "&12" qualify; "&" and "&1a" do not and are treated as file names.
bool is_descriptor_word(std::string_view word) {
  return word.size() >= 2 && word[0] == '&' && std::all_of(word.begin() + 1, word.end(), is_ascii_digit);
}

// The resolved write paths of the command text, segment by segment.
StrictOutcome<std::vector<std::string>> inspect_command_text(std::string_view text,
                                                            const std::optional<std::string>& cwd) {
  QZ_TRY(std::vector<ShellToken> tokens, ShellTokenizer().run(text));
  // back() needs at least one token. The caller guarantees it by refusing text that is empty after
  // trimming.
  if (tokens.back().kind == TokenKind::kSeparator) return strict_malformed("shell command ends with a separator");
  // Starts with one open segment, so a command without separators gives exactly one.
  std::vector<std::vector<ShellToken>> segments(1);
  for (ShellToken& token : tokens) {
    if (token.kind == TokenKind::kSeparator) {
      segments.emplace_back();
    } else {
      segments.back().push_back(std::move(token));
    }
  }
  const bool compound = segments.size() > 1;
  std::vector<std::string> paths;
  for (const std::vector<ShellToken>& segment : segments) {
    std::vector<std::string> words;
    std::vector<std::string> redirect_targets;
    for (std::size_t i = 0; i < segment.size(); ++i) {
      if (segment[i].kind == TokenKind::kWord) {
        words.push_back(segment[i].word);
        continue;
      }
      // Catches a redirect at the end of a segment and one followed directly by another redirect.
      if (i + 1 >= segment.size() || segment[i + 1].kind != TokenKind::kWord) {
        return strict_malformed("output redirection is missing its target");
      }
      ++i;
      // Duplicating a descriptor opens no file, so "2>&1" adds no target.
      if (!is_descriptor_word(segment[i].word)) redirect_targets.push_back(segment[i].word);
    }
    // A segment such as "> f" has no program to judge. This check also protects the front() calls
    // that follow.
    if (words.empty()) return strict_malformed("redirection has no command");
    QZ_TRY(std::string program, normalize_strict_program(words.front()));
    if (compound && (program == "cp" || program == "mv")) {
      return strict_unknown(fmt::format("`{}` is not auto-approved inside a compound shell command", program));
    }
    QZ_TRY(std::vector<std::string> targets, strict_command_write_targets(words));
    // For "echo x > f" the command itself has no targets, and f comes in here.
    targets.insert(targets.end(), redirect_targets.begin(), redirect_targets.end());
    // The same working directory serves every segment. That holds because no program the rules
    // accept, such as cd, changes it; adding one would break this.
    QZ_TRY(std::vector<std::string> resolved, resolve_strict_write_targets(targets, cwd));
    paths.insert(paths.end(), resolved.begin(), resolved.end());
  }
  return paths;
}

// The elements are taken literally, with no shell parsing: an element ";" or ">" is an ordinary
// argument, so no segments or redirections arise.
StrictOutcome<std::vector<std::string>> inspect_argument_vector(const json::Array& argv,
                                                               const std::optional<std::string>& cwd) {
  if (argv.empty()) return strict_malformed("command argv is empty");
  std::vector<std::string> words;
  for (const json::Value& element : argv) {
    const std::string* word = element.as_string();
    if (word == nullptr) return strict_malformed("command argv contains a non-string value");
    words.push_back(*word);
  }
  // Only the program word must be non-blank; later arguments may be empty.
  if (is_blank(words.front())) return strict_malformed("command argv is empty");
  QZ_TRY(std::vector<std::string> targets, strict_command_write_targets(words));
  return resolve_strict_write_targets(targets, cwd);
}

StrictOutcome<std::vector<std::string>> inspect(const json::Value& input) {
  std::optional<std::string> cwd;
  // An absent, non-string or empty directory leaves cwd unset, and the resolver is told so.
  if (const json::Value* value = input.find("cwd"); value != nullptr && value->is_string() &&
                                                     !value->as_string()->empty()) {
    cwd = *value->as_string();
  }
  // The presence of `commandArgv` decides, whatever it holds.
  const json::Value* candidate = input.find("commandArgv");
  if (candidate == nullptr) candidate = input.find("command");
  // A "commandArgv" that is present but not an array does not fall back to an array in "command";
  // only text in "command" is then considered.
  if (candidate != nullptr && candidate->is_array()) return inspect_argument_vector(*candidate->as_array(), cwd);
  const json::Value* command = input.find("command");
  const std::string* text = command != nullptr ? command->as_string() : nullptr;
  const std::string_view trimmed = text != nullptr ? trim_white_space(*text) : std::string_view();
  if (trimmed.empty()) return strict_malformed("command approval did not contain a non-empty command");
  return inspect_command_text(trimmed, cwd);
}

}  // namespace strict_shell_inspection_detail

std::string_view write_set_label(WriteSetClassification classification) {
  switch (classification) {
    case WriteSetClassification::kRecognizedWrite:
      return "recognized_write";
    case WriteSetClassification::kNoWritePath:
      return "no_write_path";
    case WriteSetClassification::kUnknown:
      return "unknown";
    case WriteSetClassification::kMalformed:
      return "malformed";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

ShellCommandClassification classify_strict_shell_command(const ToolApprovalRequest& request) {
  auto paths = strict_shell_inspection_detail::inspect(request.tool_input);
  if (!paths) {
    // The refusal's reason is passed on unchanged, and its kind maps one to one onto the malformed
    // or unknown class.
    return {{}, std::move(paths.error().reason),
            paths.error().kind == StrictRefusalKind::kMalformed ? WriteSetClassification::kMalformed
                                                                : WriteSetClassification::kUnknown};
  }
  // Finding paths, or finding none, does not raise the class: "echo x > f" reports 1 candidate
  // path and stays unknown, because the words do not show everything the executable does.
  return {{},
          fmt::format("Bash execution is not broker-attested; parsed {} candidate write path(s), but cannot prove the "
                      "executable's complete side effects",
                      paths->size()),
          WriteSetClassification::kUnknown};
}

}  // namespace qz::agents::codex
