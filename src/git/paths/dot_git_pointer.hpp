#pragma once
// A linked checkout's ".git" is a file of one line, "gitdir: <path>", naming
// the checkout's own git folder (its administration in the repository's
// "worktrees/" folder); a relative path is taken from the folder holding the
// ".git" file. That folder's "commondir" file names the git folder the
// repository's worktrees share, relative to the folder holding it.
//
// White space at the ends of either file (its line end, a CR LF) is not part
// of the path. Blocking when reading (one file read); pure otherwise;
// callable from any thread.
//
//   auto pointer = read_dot_git_pointer(checkout, GitdirSpelling::kExact);
//   if (pointer) auto common = read_commondir(pointer->git_dir);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fs/read_file.hpp"

namespace qz::git {

enum class GitdirSpelling : std::uint8_t {
  // As git writes it: "gitdir: " (one space), then the path to the end of
  // the text.
  kExact,
  // "gitdir:" with any white space (or none) before the path, which ends
  // before the white space at the end of the text: what a hand-edited file
  // may hold.
  kLenient,
};

// The path text of a ".git" file's `text`, white space at the text's ends
// dropped; nothing when the text does not start with the "gitdir:" prefix of
// `spelling`. The path may be empty ("gitdir:" alone, kLenient).
[[nodiscard]] std::optional<std::string_view> gitdir_pointer_path(std::string_view text, GitdirSpelling spelling);

// `named` as it stands when absolute, else below `folder` (the folder
// holding the file that names it). Not normalised.
[[nodiscard]] std::filesystem::path resolve_from(const std::filesystem::path& folder,
                                                 const std::filesystem::path& named);

struct DotGitPointer {
  std::filesystem::path named;    // the path as the ".git" file writes it
  std::filesystem::path git_dir;  // `named` resolved against the checkout
};

// The pointer `checkout`/.git holds; nothing when that file cannot be read
// with `read` (missing, a folder, a link refused, too long) or is no pointer.
[[nodiscard]] std::optional<DotGitPointer> read_dot_git_pointer(const std::filesystem::path& checkout,
                                                                GitdirSpelling spelling, fs::ReadOptions read = {});

// The shared git folder `git_dir`/commondir names, resolved against
// `git_dir` (an empty file names `git_dir` itself, as "" would below it);
// nothing when the file cannot be read with `read` (a repository's own git
// folder has none).
[[nodiscard]] std::optional<std::filesystem::path> read_commondir(const std::filesystem::path& git_dir,
                                                                  fs::ReadOptions read = {});

}  // namespace qz::git
