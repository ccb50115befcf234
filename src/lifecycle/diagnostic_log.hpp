#pragma once
// The diagnostic log: plain per-category files outside the data directory,
// written by the interface (append_diagnostic_log) and the liveness observer.
//
// Folder: AppPaths::diagnostic_log_dir (`logs` in the user's state folder,
// which the data-folder override does not move; without one, `Quillarbor` in
// the temp folder, used only when it is a folder of ours at 0700, since
// anyone can create it first). One file `<category>.log` per
// cleaned category, rotated once into `<category>.log.1` when it has grown
// above 1 MiB; files are opened without following a link. Each line is
// "<UTC RFC 3339 time with a numeric offset> <text>\n"; the text's carriage
// returns and line feeds become spaces, so a line cannot forge another, and
// every other byte is written as given.
//
// Writers are not serialised: each write opens, appends and closes the file
// on its own. Callable from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "platform/dirs/app_paths.hpp"

namespace qz::lifecycle {

inline constexpr std::size_t kDiagnosticCategoryMaxChars = 32;
inline constexpr std::uintmax_t kDiagnosticLogRotateBytes = 1'048'576;

// The first 32 characters; ASCII letters, digits, "_", "-" and "." kept,
// every other character (non-ASCII included) replaced by "_"; "default" when
// nothing is left.
[[nodiscard]] std::string clean_diagnostic_category(std::string_view category);

// Appends one line. Fails with "create_dir_all({}): {}", "open({}): {}" or
// "write to {}: {}".
Result<void, std::string> write_diagnostic_log_line(const platform::AppPaths& paths, std::string_view category,
                                                    std::string_view line);
// The same into `folder` (of ours: created 0700, never checked), with the
// time from `clock`.
Result<void, std::string> write_diagnostic_log_line_in(const std::filesystem::path& folder, std::string_view category,
                                                       std::string_view line, const time::Clock& clock);

// Writes the line; a failure only logs a warning
// "[diagnostics] failed to write {category}: {error}".
void log_diagnostic_line(const platform::AppPaths& paths, std::string_view category, std::string_view line);

}  // namespace qz::lifecycle
