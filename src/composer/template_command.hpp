#pragma once
// Template commands of skill and command files: the text between "!`" and
// the next backtick, run once when the file is expanded and replaced by its
// output. They run without a shell, as an argument vector.
//
// Pure; callable from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::composer {

// The allowlist check of the program word: the text is split at white space
// and at "&", ";" and "|"; empty words and words holding "=" (environment
// assignments) are skipped; the first word left is the program, whose name
// is the part after its last "/". Refusals: "Empty template command",
// "Template command '<name>' is not in the allowed list" (25 names).
[[nodiscard]] std::optional<std::string> check_template_command(std::string_view text);

// The words of a command text split as sh splits them: at blanks, with
// single quotes, double quotes and backslashes quoting. Nullopt when the
// text holds shell syntax that a plain argument vector cannot carry: any of
// ";&|$()<>", a line feed or carriage return, or an unclosed quote.
[[nodiscard]] std::optional<std::vector<std::string>> split_template_words(std::string_view text);

}  // namespace qz::composer
