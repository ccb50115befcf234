#pragma once
// The branch and HEAD commit of a workspace, read from git's own files
// (HEAD, loose references, packed-refs, a linked worktree's commondir)
// without starting git: reports arrive while agents work. Anything missing or
// malformed gives an absent value. A symbolic HEAD is followed only to a
// "refs/" name without ".." segments, and a link among those files only
// while what it names stays in its git folder, so a crafted HEAD cannot make
// the reader open a file outside the repository. Blocking (small file reads).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qz::project_context {

struct GitHeadState {
  std::optional<std::string> branch;  // the name after "refs/heads/", secrets redacted
  std::optional<std::string> head;    // the commit id as git wrote it
};

[[nodiscard]] GitHeadState read_workspace_git_head(std::string_view workspace_path);

// The object id `packed-refs` in `git_dir` records for `ref_name`.
[[nodiscard]] std::optional<std::string> lookup_packed_ref(const std::filesystem::path& git_dir,
                                                           std::string_view ref_name);

}  // namespace qz::project_context
