#pragma once
// Where a session's worktree goes: the root a project's new worktrees use,
// and the layout "<root>/<project key>/<branch folder name>" below it.
//
// On Linux there are no per-drive roots: a project's worktrees go to the
// configured isolated root (when QUILLARBOR_HOME is not set) or the default
// root. Paths are compared as canonical bytes, never case-folded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

// 64-bit FNV-1a over the bytes of the project's canonical path (the path as
// given when it cannot be canonicalised), as 16 lower-case hex digits. All
// worktrees of one project share this folder below a root.
[[nodiscard]] std::string project_worktree_key(const std::filesystem::path& project);
[[nodiscard]] std::uint64_t fnv1a_64(std::string_view bytes);

// Every character that is not an ASCII letter or digit becomes "-" (one per
// character), leading and trailing "-" are dropped, and "wt" stands for nothing.
[[nodiscard]] std::string branch_folder_name(std::string_view branch);

// root / project key / branch folder name. Builds the path only.
[[nodiscard]] std::filesystem::path session_worktree_path(const std::filesystem::path& root,
                                                          const std::filesystem::path& project,
                                                          std::string_view branch);

// The root for a new worktree of the project: the default root when
// QUILLARBOR_HOME is set, else the configured isolated root, else the
// default root. Nothing when there is no home folder at all (there is no
// shared fallback root).
[[nodiscard]] std::optional<std::filesystem::path> resolve_worktree_root(const std::filesystem::path& project);

// Creates a folder the system keeps worktrees or its lock in (and its
// missing parents) private to this user: new folders 0700, the folder itself
// narrowed to 0700, and refused when it is not a directory or is owned by
// another user. A link is followed: the folder it names is the one checked.
// Failure texts name the folder by `label`:
// "Could not prepare {label} {path}: {error}", "{label} is not a directory:
// {path}", "{label} belongs to another user: {path}".
Result<void, std::string> ensure_owned_private_folder(const std::filesystem::path& folder, std::string_view label);
// The same for a managed root ("managed worktree root").
Result<void, std::string> prepare_private_worktree_root(const std::filesystem::path& root);

// The path canonicalised; when it does not exist, its longest existing
// ancestor canonicalised with the missing components appended again; the
// path as given when nothing resolves.
[[nodiscard]] std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// Whether either path (both resolved leniently) lies inside the other,
// component by component.
[[nodiscard]] bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// True when "git rev-parse --git-dir" and "--git-common-dir" both answer and
// name different folders: the folder is (inside) a linked worktree with its
// own private git folder.
// Blocking (runs git).
[[nodiscard]] bool is_linked_worktree(const std::filesystem::path& folder);

}  // namespace qz::worktree
