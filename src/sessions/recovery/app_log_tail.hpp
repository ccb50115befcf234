#pragma once
// The end of the application log as the recovery panel shows it: the last
// 16384 bytes of `quillarbor.log`, split into lines, each with its secrets
// redacted. Blocking (reads the file).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::sessions {

inline constexpr std::size_t kAppLogTailBytes = 16384;

// Lines of the kept window in file order, blank ones dropped (the first may
// be partial: the window starts at the first character boundary). Adds "The
// app log directory could not be resolved." or "The app log could not be
// read ({error})." to `warnings` and answers nothing when it cannot work;
// a log that is not UTF-8 as a whole cannot be read.
[[nodiscard]] std::vector<std::string> read_app_log_tail(const std::optional<std::filesystem::path>& log_dir,
                                                         std::vector<std::string>& warnings);

// The line's words joined by single spaces, with:
// - a secret assignment (a key naming a token, secret, password, auth,
//   cookie, ... before its first "=" or ":"; never a URL's "http..." key)
//   kept up to its separator and then "[redacted]";
// - a word that, stripped of surrounding punctuation, is 20 bytes or longer
//   and starts with a known token prefix (sk-, ghp_, xoxb-, AKIA, eyJ, ...)
//   replaced whole by "[redacted]";
// - the word after a bare "Bearer" or "Basic", or after a secret assignment
//   whose value is empty or only such a scheme, replaced by "[redacted]"
//   (the credential of "Authorization: Bearer <token>").
[[nodiscard]] std::string redact_log_line(std::string_view line);

}  // namespace qz::sessions
