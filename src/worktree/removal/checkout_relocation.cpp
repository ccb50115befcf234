/*
 * Moves a linked checkout by renaming its folder and rewriting the "gitdir" file in git's
 * administration, or hands the move to git. The links between checkout and administration are
 * verified first, then the conditions for a direct move, and only then is anything renamed. The
 * rename comes before the record because the record needs the real path of the new place; when
 * recording fails, the folder is renamed back.
 */
#include "worktree/removal/checkout_relocation.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <system_error>

#include "core/io_error.hpp"
#include "core/white_space.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::worktree {

namespace checkout_relocation_detail {

constexpr fs::ReadOptions kSmallFileRead{.no_follow = true, .max_bytes = 64 * 1024};

// Trimming drops the newline that ends git's pointer files, which would otherwise become part of
// the path. A read failure gives nothing.
std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto text = fs::read_file(path, kSmallFileRead);
  if (!text.has_value()) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// The administration folder of the linked checkout at `from`, when its
// `.git` file names it and its "gitdir" names `from` back, both as
// absolute paths; nothing when either is relative (git moves those).
Result<std::optional<std::filesystem::path>, std::string> absolute_administration(const std::filesystem::path& from) {
  const auto link = git::read_dot_git_pointer(from, git::GitdirSpelling::kExact, kSmallFileRead);
  if (!link) return fail(std::string("validation failed, cannot move working tree: .git is not a file"));
  // An empty optional is not a failure: it sends the caller to git, while a failure ends the move.
  if (link->named.is_relative()) return std::optional<std::filesystem::path>();
  const std::filesystem::path& admin = link->git_dir;
  const auto back = read_trimmed(admin / "gitdir");
  if (!back) return fail(std::string("validation failed, cannot move working tree: gitdir unreadable"));
  const std::filesystem::path named = *back;
  if (named.is_relative()) return std::optional<std::filesystem::path>();
  std::error_code ec;
  // "gitdir" names the checkout's ".git", so its parent is what must be the checkout: "/w/a/.git"
  // stands for "/w/a". The folders themselves are compared, not their spelling, so a path through
  // a link still matches.
  if (!std::filesystem::equivalent(named.parent_path(), from, ec) || ec) {
    return fail(std::string("validation failed, cannot move working tree: gitdir does not point back"));
  }
  return std::optional<std::filesystem::path>(admin);
}

// A `.git` anywhere below the root: a checked-out submodule (or another
// repository), whose history git's administration of this checkout may hold.
Result<bool, std::string> holds_nested_repository(const std::filesystem::path& root) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    // Entries directly in the root have depth 0, so the checkout's own ".git" does not count,
    // while "lib/.git" has depth 1 and does.
    if (it->path().filename() == ".git" && it.depth() > 0) return true;
    std::error_code type_error;
    if (it->is_symlink(type_error)) it.disable_recursion_pending();
  }
  // Reached with an error both when the root could not be opened and when a later step failed,
  // since either leaves the iterator at its end.
  if (ec) return fail(fmt::format("Could not inspect {}: {}", root.string(), ec.message()));
  return false;
}

}  // namespace checkout_relocation_detail

Result<void, std::string> relocate_linked_checkout(const std::filesystem::path& project,
                                                   const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace detail = checkout_relocation_detail;
  QZ_TRY(auto admin, detail::absolute_administration(from));
  // Anything but the plain case is git's to judge, with its own refusals.
  std::error_code ec;
  // The administration must be known before the other tests read through it. The walk of the whole
  // tree is the costly test and runs after these.
  bool plain = admin.has_value() && !std::filesystem::exists(*admin / "locked", ec) &&
               !std::filesystem::is_directory(*admin / "modules", ec);
  if (plain) {
    QZ_TRY(bool nested, detail::holds_nested_repository(from));
    plain = !nested;
  }
  if (!plain) {
    auto moved = git::run_git_text_with_limit(project, {"worktree", "move", from.string(), to.string()},
                                              git::kGitLongLimit);
    if (!moved.success) return fail(moved.stderr_text);
    return {};
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move; a
  // plain rename would replace an empty folder there. A target on another file system fails as
  // well.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(fmt::format("failed to move '{}' to '{}': {}", from.string(), to.string(),
                            IoError::from_errno(errno).display()));
  }
  // As git writes it: the new place's real path, its `.git`, a newline.
  std::string unrecorded;
  // The path resolves only now that the folder is there. For "/w/b" the record becomes "/w/b/.git"
  // and a newline. The checkout's own ".git" needs no change, as it names the administration by an
  // absolute path that did not move.
  const auto real_to = std::filesystem::canonical(to, ec);
  if (ec) {
    unrecorded = ec.message();
  } else if (auto recorded = fs::write_file_atomically(*admin / "gitdir", (real_to / ".git").string() + "\n",
                                                       fs::user_file_mode(), fs::Persistence::kVisible);
             !recorded.has_value()) {
    unrecorded = recorded.error().display();
  }
  if (!unrecorded.empty()) {
    // The way back must not replace anything either: something may have appeared at the old path
    // meanwhile. If this rename fails too, the checkout stays at the new place and the message
    // carries both causes.
    if (::renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(fmt::format("moved '{}' to '{}' but could not record it ({}) nor move it back: {}", from.string(),
                              to.string(), unrecorded, IoError::from_errno(errno).display()));
    }
    return fail(fmt::format("could not record the move of '{}': {}", from.string(), unrecorded));
  }
  return {};
}

}  // namespace qz::worktree
