/*
 * Checks the directory paths given to context commands and turns context errors into reply codes.
 * A path is stripped of surrounding Unicode white space, then tested for being non-empty, absolute
 * and an existing directory, and callers get the trimmed text. The scope check applies this to the
 * project and, when one is given, to the workspace.
 */
#include "commands/project_context/context_command_args.hpp"

#include <array>
#include <system_error>

#include "core/log/log.hpp"

namespace qz::commands {

namespace {

// UTF-8 encodings of the white space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Removes at most one white space character and tells whether it did, so the caller loops until it
// returns false. The range from tab to carriage return covers bytes 9 to 13; multi-byte characters
// fall outside it and are looked up in kWideSpaces.
bool strip_space_prefix(std::string_view& text) {
  if (text.empty()) return false;
  const char c = text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    text.remove_prefix(1);
    return true;
  }
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) {
      text.remove_prefix(space.size());
      return true;
    }
  }
  return false;
}

bool strip_space_suffix(std::string_view& text) {
  if (text.empty()) return false;
  const char c = text.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    text.remove_suffix(1);
    return true;
  }
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) {
      text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

// The result is a view into the caller's text and must not outlive it. Text made only of white
// space comes back empty.
std::string_view trim_unicode_space(std::string_view text) {
  while (strip_space_prefix(text)) {
  }
  while (strip_space_suffix(text)) {
  }
  return text;
}

}  // namespace

Result<std::string, std::string> validate_context_path(std::string_view path, std::string_view label) {
  const std::string_view trimmed = trim_unicode_space(path);
  const std::string lead = "invalid_path: " + std::string(label) + " path ";
  if (trimmed.empty()) return fail(lead + "is empty");
  if (!trimmed.starts_with("/")) return fail(lead + "is not absolute");
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a missing path, a regular file
  // and a failed lookup all give the same message.
  if (!std::filesystem::is_directory(std::filesystem::path(std::string(trimmed)), ec)) {
    return fail(lead + "is not an existing directory");
  }
  return std::string(trimmed);
}

Result<ContextScopeArgs, std::string> validate_context_scope_args(std::string_view project_path,
                                                                  const std::optional<std::string>& workspace_path) {
  ContextScopeArgs args;
  QZ_TRY(args.project_path, validate_context_path(project_path, "project"));
  // A blank workspace counts as absent: two spaces leave workspace_path unset, while "src" is
  // refused as not absolute.
  if (workspace_path && !trim_unicode_space(*workspace_path).empty()) {
    QZ_TRY(args.workspace_path, validate_context_path(*workspace_path, "workspace"));
  }
  return args;
}

// The full error text goes to the log; the caller receives only the code of the error's kind.
std::string report_context_command_failure(const project_context::ProjectContextError& error) {
  QZ_LOG_WARN("quillarbor_lib::commands::project_context", "[project-context] command failed: {}", error.display());
  return std::string(project_context::kind_code(error.kind()));
}

}  // namespace qz::commands
