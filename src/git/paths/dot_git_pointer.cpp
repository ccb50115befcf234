/*
 * Turns the text of a .git file into a git folder path, and a git folder into the shared one its
 * commondir file names. Both readers drop white space at the ends and join a relative path to the
 * folder holding the file. The result is not checked for existence.
 */
#include "git/paths/dot_git_pointer.hpp"

#include <string>

#include "core/white_space.hpp"

namespace qz::git {

std::optional<std::string_view> gitdir_pointer_path(std::string_view text, GitdirSpelling spelling) {
  const std::string_view line = trim_white_space(text);
  if (spelling == GitdirSpelling::kExact) {
    constexpr std::string_view kPrefix = "gitdir: ";
    // The text is already trimmed, so "gitdir: " without a path has lost its space and is refused
    // here, while kLenient gives an empty path.
    if (!line.starts_with(kPrefix)) return std::nullopt;
    return line.substr(kPrefix.size());
  }
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  return trim_white_space(line.substr(kPrefix.size()));
}

std::filesystem::path resolve_from(const std::filesystem::path& folder, const std::filesystem::path& named) {
  return named.is_absolute() ? named : folder / named;
}

std::optional<DotGitPointer> read_dot_git_pointer(const std::filesystem::path& checkout, GitdirSpelling spelling,
                                                  fs::ReadOptions read) {
  const auto text = fs::read_file(checkout / ".git", read);
  if (!text.has_value()) return std::nullopt;
  const auto path = gitdir_pointer_path(*text, spelling);
  if (!path) return std::nullopt;
  std::filesystem::path named{std::string(*path)};
  // Built before named is moved into the result below.
  std::filesystem::path git_dir = resolve_from(checkout, named);
  return DotGitPointer{.named = std::move(named), .git_dir = std::move(git_dir)};
}

std::optional<std::filesystem::path> read_commondir(const std::filesystem::path& git_dir, fs::ReadOptions read) {
  const auto text = fs::read_file(git_dir / "commondir", read);
  if (!text.has_value()) return std::nullopt;
  return resolve_from(git_dir, std::filesystem::path(std::string(trim_white_space(*text))));
}

}  // namespace qz::git
