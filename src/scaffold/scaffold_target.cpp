/*
 * Decides whether a new project may be created under a given name and folder, before anything is
 * written. The name check is a pure function that walks the text one UTF-8 character at a time.
 * The full validation runs it first, then looks at the parent, the target and the search path, and
 * stops at the first refusal. Its progress goes out as "validate" events, with "done" sent only
 * when nothing was refused.
 */
#include "scaffold/scaffold_target.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/utf8.hpp"
#include "platform/dirs/search_path.hpp"
#include "scaffold/scaffold_progress.hpp"

namespace qz::scaffold {
namespace scaffold_target_detail {

// Unicode letter and digit classes come from the C library's UTF-8 locale;
// the process locale is left alone.
bool is_unicode_alphanumeric(char32_t code_point) {
  // Built once, on the first call, and kept for the life of the process. If the C library cannot
  // supply it, ASCII letters and digits still pass and other characters are refused.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (code_point < 0x80) return std::isalnum(static_cast<int>(code_point)) != 0;
  if (utf8 == static_cast<locale_t>(nullptr)) return false;
  return ::iswalnum_l(static_cast<wint_t>(code_point), utf8) != 0;
}

}  // namespace scaffold_target_detail

std::optional<std::string> check_project_name(std::string_view name) {
  using namespace scaffold_target_detail;
  if (name.empty()) return std::string("Project name cannot be empty");
  // The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and are refused.
  if (name.size() >= 256) return std::string("Project name too long");
  if (name.front() == '-' || name.front() == '.' || name.front() == '_') {
    return std::string("Project name must start with an alphanumeric character");
  }
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = utf8_sequence_length(name, at);
    // A length of 0 is refused below before it is added to `at`, so the loop advances on each pass
    // and cannot stall.
    const char32_t code_point = length > 0 ? utf8_code_point(name, at, length) : U'\0';
    const bool allowed =
        length > 0 && (code_point == U'-' || code_point == U'_' || code_point == U'.' || is_unicode_alphanumeric(code_point));
    if (!allowed) {
      return std::string("Project name must contain only alphanumeric characters, hyphens, underscores, and dots");
    }
    at += length;
  }
  return std::nullopt;
}

Result<void, std::string> validate_scaffold_target(const shell::ApplicationHandle& app, std::string_view name,
                                                   const std::filesystem::path& parent,
                                                   const std::filesystem::path& target,
                                                   const std::optional<std::vector<std::string>>& required_tools) {
  emit_scaffold_progress(app, "validate", "in_progress");
  if (auto refusal = check_project_name(name)) return fail(std::move(*refusal));
  std::error_code error;
  // With the error code given, a folder that cannot be examined reads as not being a directory
  // instead of throwing.
  if (!std::filesystem::is_directory(parent, error)) {
    emit_scaffold_progress(app, "validate", "error", "Parent directory does not exist");
    return fail(fmt::format("Parent directory does not exist: {}", parent.string()));
  }
  struct stat existing {};
  // lstat does not follow links, so a symbolic link with a missing target still counts as taking
  // the name.
  if (::lstat(target.c_str(), &existing) == 0) {
    emit_scaffold_progress(app, "validate", "error", "A folder with this name already exists");
    return fail(fmt::format("A folder named '{}' already exists at {}", name, parent.string()));
  }
  // Afresh: a tool installed since the last look counts.
  const std::string search_path = platform::compute_augmented_path();
  // A given list replaces the git check altogether: an empty list requires nothing, not even git.
  // All missing tools are gathered first, so one refusal names them together, as in "git, node".
  if (required_tools) {
    std::vector<std::string> missing;
    for (const auto& tool : *required_tools) {
      if (!platform::find_on_search_path(tool, search_path)) missing.push_back(tool);
    }
    if (!missing.empty()) {
      std::string text = fmt::format("Required tools not found: {}. Please install them first.", fmt::join(missing, ", "));
      emit_scaffold_progress(app, "validate", "error", text);
      return fail(std::move(text));
    }
  } else if (!platform::find_on_search_path("git", search_path)) {
    emit_scaffold_progress(app, "validate", "error", "Git is not installed");
    return fail(std::string("Git is not installed. Please install Git first."));
  }
  emit_scaffold_progress(app, "validate", "done");
  return {};
}

}  // namespace qz::scaffold
