/*
 * Works out which paths one simple command would write, from its words alone. The first word is
 * normalised to a program name, which selects the treatment: echo and printf have no targets, sed
 * has its own parser, and the rest share an option table and one option parser. The rules are
 * closed: a program or option that is not listed yields a refusal, because an unknown option could
 * change which words are paths. Nothing is run, and the file system is not consulted here.
 */
#include "agents/codex/approvals/strict_command_rules.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "agents/codex/filesystem_operands.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace strict_command_rules_detail {

// Changes A to Z only, independent of the locale; bytes of multi-byte characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Holds views only, so the name, letters and list it refers to must outlive it; the constant
// tables below do.
struct ProgramOptions {
  std::string_view name;
  std::string_view short_letters;
  std::span<const std::string_view> long_names;
};

// Long names are listed without dashes and in lower case, because the parser strips the dashes and
// lowers the name before comparing. Abbreviations do not match.
constexpr std::array<std::string_view, 5> kCatLong = {"show-all", "number", "number-nonblank", "show-ends",
                                                      "show-tabs"};
constexpr std::array<std::string_view, 3> kTeeLong = {"append", "ignore-interrupts", "output-error"};
// The recursive option is missing here and from the short letters, so "rm -r dir" is refused: its
// effect reaches beyond the operand named.
constexpr std::array<std::string_view, 7> kRmLong = {"force",        "interactive",      "dir",            "verbose",
                                                     "preserve-root", "no-preserve-root", "one-file-system"};
constexpr std::array<std::string_view, 2> kRmdirLong = {"verbose", "ignore-fail-on-non-empty"};
// The option that creates parents is not accepted, since it could create directories besides the
// operand.
constexpr std::array<std::string_view, 1> kMkdirLong = {"verbose"};
constexpr std::array<std::string_view, 2> kTouchLong = {"no-create", "no-dereference"};
// The target-directory option is left out, in its short form too, because it would make the
// destination something other than the last operand.
constexpr std::array<std::string_view, 6> kCpLong = {"force",   "interactive", "no-clobber",
                                                     "update", "verbose",     "one-file-system"};
constexpr std::array<std::string_view, 5> kMvLong = {"force", "interactive", "no-clobber", "update", "verbose"};

// The letters form a set and are case-sensitive. Before adding an option, check that it takes no
// separate value: "touch -r ref f" would otherwise report ref as a write target.
constexpr std::array<ProgramOptions, 8> kProgramOptions = {{
    {"cat", "abeenstuv", kCatLong},
    {"tee", "aip", kTeeLong},
    {"rm", "fidv", kRmLong},
    {"rmdir", "v", kRmdirLong},
    {"mkdir", "v", kMkdirLong},
    {"touch", "acmh", kTouchLong},
    {"cp", "finpuvx", kCpLong},
    {"mv", "finuv", kMvLong},
}};

// The code points of a text; a byte that starts no well-formed sequence
// counts as one character of its own.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      // Storing the byte and stepping by one guarantees progress on malformed text, where a zero
      // length would loop forever.
      points.push_back(static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    points.push_back(utf8_code_point(text, i, length));
    i += length;
  }
  return points;
}

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// s, a delimiter, two more unescaped delimiters, then only g i I m M p and digits.
bool is_one_simple_substitution(std::string_view script) {
  // Works on code points so that a multi-byte delimiter counts as one. For "s/a\/b/c/g" the
  // escaped slash is skipped, the slashes after b and after c are counted, and only "g" remains to
  // be checked as flags.
  const std::vector<char32_t> points = code_points(script);
  if (points.size() < 2 || points[0] != U's') return false;
  const char32_t delimiter = points[1];
  if (is_ascii_alnum(delimiter) || is_white_space(delimiter) || delimiter == U'\\') return false;
  // The opening delimiter at index 1 is already consumed, so two more complete the command.
  int delimiters = 0;
  std::size_t i = 2;
  for (; i < points.size() && delimiters < 2; ++i) {
    if (points[i] == U'\\') {
      ++i;
      continue;
    }
    if (points[i] == delimiter) ++delimiters;
  }
  // Must come before i is used as an offset: after a trailing backslash, as in "s/a\", i lies past
  // the end.
  if (delimiters < 2) return false;
  // The flags w and e are not in the set, since they write a file or run a command. A second
  // command, as in "s/a/b/;d", fails here too because of the semicolon.
  return std::all_of(points.begin() + static_cast<std::ptrdiff_t>(i), points.end(), [](char32_t c) {
    return c == U'g' || c == U'i' || c == U'I' || c == U'm' || c == U'M' || c == U'p' || (c >= U'0' && c <= U'9');
  });
}

// Accepts an in-place edit of one file by one substitution. "sed -i.bak s/a/b/ f" gives the
// targets "f" and "f.bak", as the backup is written as well.
StrictOutcome<std::vector<std::string>> sed_write_targets(std::span<const std::string> arguments) {
  bool in_place = false;
  std::string suffix;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--regexp-extended" || argument == "-E" || argument == "-r") continue;
    if (argument == "-i" || argument == "--in-place") {
      in_place = true;
      // Only an empty next word is taken as the suffix; a non-empty one is left to be read as the
      // script.
      if (i + 1 < arguments.size() && arguments[i + 1].empty()) ++i;  // the detached empty suffix
      continue;
    }
    if (argument.starts_with("--in-place=")) {
      in_place = true;
      // 11 is the length of "--in-place=".
      suffix = argument.substr(11);
      continue;
    }
    // Everything after "-i" is suffix, never further option letters: "-iE" means the suffix "E".
    if (argument.size() > 2 && argument.starts_with("-i")) {
      in_place = true;
      suffix = argument.substr(2);
      continue;
    }
    // Also catches "-n", "-e", "--" and a lone "-".
    if (argument.starts_with('-')) {
      return strict_unknown(fmt::format("unsupported sed option `{}` prevents safe path analysis", argument));
    }
    operands.push_back(argument);
  }
  if (!in_place) return strict_unknown("sed without a verified in-place form can hide `w`/`e` side effects");
  // The first operand must be the script and the second the file; more files or scripts are
  // refused.
  if (operands.size() != 2 || !is_one_simple_substitution(operands[0])) {
    return strict_unknown("only one simple sed substitution and one target file are supported");
  }
  std::vector<std::string> targets{operands[1]};
  if (!suffix.empty()) targets.push_back(operands[1] + suffix);
  return targets;
}

// Turns a failed operand check into a malformed refusal, so that callers deal with one error type.
StrictOutcome<std::vector<std::string>> require_operand(std::string_view program, std::vector<std::string> operands) {
  auto checked = require_filesystem_operands(program, std::move(operands));
  if (!checked) return strict_malformed(std::move(checked.error()));
  return std::move(*checked);
}

}  // namespace strict_command_rules_detail

StrictOutcome<std::string> normalize_strict_program(std::string_view word) {
  const std::string_view trimmed = trim_white_space(word);
  // A path or drive could name a different executable than the rules describe, so "./rm",
  // "/bin/rm" and "C:rm" are all refused.
  if (trimmed.empty() || trimmed.find_first_of("/\\:") != std::string_view::npos || trimmed.starts_with('.')) {
    return strict_unknown("STRICT auto-approval requires a bare, PATH-resolved command name");
  }
  // Lowering comes first so that "RM.EXE" loses its suffix and becomes "rm". The result cannot be
  // empty, since a leading dot was refused above.
  std::string name = strict_command_rules_detail::ascii_lower(trimmed);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

StrictOutcome<std::vector<std::string>> parse_strict_options(std::span<const std::string> arguments,
                                                             std::string_view short_letters,
                                                             std::span<const std::string_view> long_names) {
  using strict_command_rules_detail::ascii_lower;
  const auto is_long_name = [&](std::string_view name) {
    return std::find(long_names.begin(), long_names.end(), name) != long_names.end();
  };
  const auto unsupported = [](const std::string& argument) {
    return strict_unknown(fmt::format("unsupported option `{}` prevents safe path analysis", argument));
  };
  std::vector<std::string> operands;
  bool options_ended = false;
  for (const std::string& argument : arguments) {
    // An empty word and a lone "-" count as operands, as does everything after "--". Options may
    // also follow operands.
    if (options_ended || argument.size() < 2 || !argument.starts_with('-')) {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::string_view rest = std::string_view(argument).substr(2);
      // The value after "=" is not examined: "--update=none" is checked as "update".
      if (!is_long_name(ascii_lower(rest.substr(0, rest.find('='))))) return unsupported(argument);
      continue;
    }
    const std::string_view letters = std::string_view(argument).substr(1);
    // A long name behind a single dash is accepted, so "-force" passes where "force" is listed,
    // even though its letters would not.
    if (is_long_name(ascii_lower(letters))) continue;
    // Each letter of a cluster must be listed: for rm, "-fv" passes and "-rf" is refused.
    if (letters.find_first_not_of(short_letters) != std::string_view::npos) return unsupported(argument);
  }
  return operands;
}

StrictOutcome<std::vector<std::string>> strict_command_write_targets(std::span<const std::string> words) {
  using namespace strict_command_rules_detail;
  // The words must not be empty, because front() is read at once; both callers in the shell
  // inspection check this beforehand.
  QZ_TRY(std::string program, normalize_strict_program(words.front()));
  const std::span<const std::string> arguments = words.subspan(1);
  // Their arguments are not examined. A redirection such as "echo x > f" is added by the caller,
  // which parses the shell syntax.
  if (program == "echo" || program == "printf") return std::vector<std::string>();
  if (program == "sed") return sed_write_targets(arguments);
  const auto rule = std::find_if(kProgramOptions.begin(), kProgramOptions.end(),
                                 [&](const ProgramOptions& options) { return options.name == program; });
  if (rule == kProgramOptions.end()) {
    return strict_unknown(fmt::format("unsupported shell command `{}`; STRICT mode cannot prove its write set", program));
  }
  QZ_TRY(std::vector<std::string> operands, parse_strict_options(arguments, rule->short_letters, rule->long_names));
  // Reached after the option check, so cat with an unlisted option is still refused.
  if (program == "cat") return std::vector<std::string>();
  if (program == "cp" || program == "mv") {
    if (operands.size() != 2) {
      return strict_malformed(fmt::format("{} is supported only with one source and one destination", program));
    }
    // A copy writes only its destination; a move also removes its source, so both operands are
    // returned for mv.
    if (program == "cp") return std::vector<std::string>{operands[1]};
    return operands;
  }
  // For tee, rm, rmdir, mkdir and touch each operand is a target.
  return require_operand(program, std::move(operands));
}

}  // namespace qz::agents::codex
