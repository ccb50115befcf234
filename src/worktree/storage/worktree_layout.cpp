/*
 * Works out where a session's worktree is stored and answers questions about such folders. The
 * path is built from a root, a hash of the project's canonical path and a cleaned branch name,
 * without touching the disk beyond resolving links. Separate helpers create and check the private
 * folders, compare paths after resolving them, and ask git whether a folder belongs to a linked
 * worktree.
 */
#include "worktree/storage/worktree_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"
#include "settings/narrow_readers.hpp"

namespace qz::worktree {
namespace worktree_layout_detail {

// Compares whole components, so "/w/a" is a prefix of "/w/a/b" but not of "/w/ab". Equal paths
// count as prefixes of each other.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto r = prefix.begin(); r != prefix.end(); ++r, ++p) {
    // "/w/a/" iterates as "/", "w", "a" and an empty last component, which would match nothing in
    // "/w/a/b".
    if (r->empty() && std::next(r) == prefix.end()) return true;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A folder git printed for `folder` (relative answers are relative to it),
// resolved as far as it exists.
std::filesystem::path git_folder_of(const std::filesystem::path& folder, const std::string& printed) {
  const std::filesystem::path named(printed);
  const auto joined = named.is_absolute() ? named : folder / named;
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(joined, error);
  return (error ? joined : resolved).lexically_normal();
}

}  // namespace worktree_layout_detail

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits where char is
    // signed. The multiplication wraps modulo 2^64, as the hash requires.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string project_worktree_key(const std::filesystem::path& project) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(project, error);
  // Links and relative spellings of an existing project give one key. A project that cannot be
  // resolved is hashed as spelled, so its key may differ once it can be.
  const std::string text = error ? project.string() : canonical.string();
  return fmt::format("{:016x}", fnv1a_64(text));
}

// "feat/é-x" becomes "feat---x", and "/fix/" becomes "fix". The mapping is not unique: "a/b" and
// "a-b" both give "a-b", so the folder name does not identify the branch.
std::string branch_folder_name(std::string_view branch) {
  std::string name;
  name.reserve(branch.size());
  for (const char c : branch) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) == 0x80) continue;  // one "-" per character, not per UTF-8 byte
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    name.push_back(keep ? c : '-');
  }
  const auto first = name.find_first_not_of('-');
  if (first == std::string::npos) return "wt";
  const auto last = name.find_last_not_of('-');
  return name.substr(first, last - first + 1);
}

std::filesystem::path session_worktree_path(const std::filesystem::path& root, const std::filesystem::path& project,
                                            std::string_view branch) {
  return root / project_worktree_key(project) / branch_folder_name(branch);
}

std::optional<std::filesystem::path> resolve_worktree_root(const std::filesystem::path& /*project*/) {
  // Presence alone decides: even an empty value makes the configured root be ignored.
  if (std::getenv(git::kQuillarborHomeEnv) != nullptr) return git::default_worktree_root();
  if (auto configured = settings::read_isolated_worktree_storage_settings().isolated_worktree_root) {
    return std::filesystem::path(*configured);
  }
  return git::default_worktree_root();
}

Result<void, std::string> ensure_owned_private_folder(const std::filesystem::path& folder, std::string_view label) {
  // Creation comes first and the checks look at the result, so a folder that already existed has
  // its type and owner checked too.
  if (auto made = fs::ensure_private_dir(folder, fs::LooseFolder::kNarrow); !made) {
    return fail(fmt::format("Could not prepare {} {}: {}", label, folder.string(), made.error().io.display()));
  }
  // The folder the path names: a root the user placed elsewhere through a
  // link is that folder, and is checked as such.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("Could not prepare {} {}: {}", label, folder.string(), IoError::from_errno(errno).display()));
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a directory: {}", label, folder.string()));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user: {}", label, folder.string()));
  return {};
}

Result<void, std::string> prepare_private_worktree_root(const std::filesystem::path& root) {
  return ensure_owned_private_folder(root, "managed worktree root");
}

// With "/a/link" pointing to "/b" and nothing below it, "/a/link/x/y" collects "y", then "x",
// resolves "/a/link" and returns "/b/x/y". The missing names are gathered deepest first, hence the
// reverse walk when appending.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path) {
  std::error_code error;
  if (auto canonical = std::filesystem::canonical(path, error); !error) return canonical;
  std::vector<std::filesystem::path> missing;
  auto ancestor = path;
  while (ancestor.has_relative_path()) {
    missing.push_back(ancestor.filename());
    ancestor = ancestor.parent_path();
    if (auto canonical = std::filesystem::canonical(ancestor, error); !error) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
      return canonical;
    }
  }
  return path;
}

// Symmetric, and true for equal paths. Normalising after resolving removes any ".." left among the
// missing components, which would otherwise spoil the component comparison.
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  using worktree_layout_detail::starts_with_components;
  const auto left = canonicalize_lenient(a).lexically_normal();
  const auto right = canonicalize_lenient(b).lexically_normal();
  return starts_with_components(left, right) || starts_with_components(right, left);
}

// For a linked worktree git names something like "/repo/.git/worktrees/x" and "/repo/.git". False
// also covers git failing, so it does not prove that the folder is a main checkout.
bool is_linked_worktree(const std::filesystem::path& folder) {
  const auto git_dir = git::git_stdout_trimmed(folder, {"rev-parse", "--git-dir"});
  if (!git_dir) return false;
  const auto common_dir = git::git_stdout_trimmed(folder, {"rev-parse", "--git-common-dir"});
  if (!common_dir) return false;
  // The folders, not the texts: below the top of a main checkout git names
  // one folder twice in two spellings ("/repo/.git" and "../.git").
  using worktree_layout_detail::git_folder_of;
  return git_folder_of(folder, *git_dir) != git_folder_of(folder, *common_dir);
}

}  // namespace qz::worktree
