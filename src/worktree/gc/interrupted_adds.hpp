#pragma once
// What a `git worktree add` of a managed checkout leaves when the core is
// killed while git runs it: the fresh branch, and a checkout registered and
// locked "initializing". Killed before git set the new checkout's HEAD
// (HEAD 000…0, about the first twenty milliseconds of the add), that
// checkout is on no branch, so no start record that looks its worktree up by
// the branch finds it, and the collection visits only projects of worktree
// sessions: it would stay for good, locked, with nothing checked out.
//
// So the creation notes each add before git runs it, as one file
// "<data>/worktree-adds/<uuid>.json" naming the project, the checkout, the
// fresh branch and the commit it starts at; the note goes once the add has
// returned (after the creation's own rollback when it failed). At the next
// start, before any start record is settled and any session loaded, each
// noted add is undone as a failed add is (create/worktree_rollback.hpp):
// an add git left unfinished is first finished or undone
// (removal/unfinished_add.hpp), then the clean checkout is removed and the
// branch deleted at the commit it was created at. A checkout some row names
// is left alone. Every doubt (a process that may still write in the
// checkout, work in it, a branch that moved) keeps it and the note, with the
// reason, and every later start looks again; each reason is reported once.
// Blocking (files, git, database); start-up reports go to `err`.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

struct NotedWorktreeAdd {
  std::string project;
  std::string checkout;
  std::string branch;  // the fresh branch the add creates
  std::optional<std::string> start_commit = std::nullopt;
  std::optional<std::string> kept_because = std::nullopt;
  friend bool operator==(const NotedWorktreeAdd&, const NotedWorktreeAdd&) = default;
};

// Writes the note into the data folder of this process, durably, and
// answers its path; nothing when the process has no data folder. Failure:
// "Could not note the worktree add: {error}".
Result<std::optional<std::filesystem::path>, std::string> note_worktree_add(const NotedWorktreeAdd& add);

// Never fails: a note left behind is settled at the next start.
void clear_worktree_add_note(const std::optional<std::filesystem::path>& note);

void settle_interrupted_worktree_adds(storage::Database& database, const std::filesystem::path& data_dir,
                                      std::FILE* err);

}  // namespace qz::worktree

template <>
struct qz::json::RecordTraits<qz::worktree::NotedWorktreeAdd> {
  using R = worktree::NotedWorktreeAdd;
  static constexpr std::string_view name = "NotedWorktreeAdd";
  static constexpr auto fields =
      std::make_tuple(field("project", &R::project), field("checkout", &R::checkout), field("branch", &R::branch),
                      field("startCommit", &R::start_commit).skip_if_none(),
                      field("keptBecause", &R::kept_because).skip_if_none());
};
