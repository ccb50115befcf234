#pragma once
// The frame every guarded git write of the interface runs in: take the
// worktree lifecycle lock (awaited, never blocking the runtime), ask whether
// a supervised integration owns the repository, run the blocking body on the
// blocking pool with the lock held until the body returns, and answer with
// its result or a GitOpError. The body takes the repository's mutex and any
// checkout lock inside this one.
//
//   co_return co_await run_guarded_git_write(gate, kUndoTexts, project, [=] { return body(...); });

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/records/git_op_error.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::commands {

// The three fixed texts of one guarded command.
struct GuardedGitTexts {
  const char* lock_failure;
  const char* task_failure;
  // What the supervised-integration refusal names; null for a command that
  // only reads and so asks no such question.
  const char* receipt_label;
};

template <typename Body>
boost::asio::awaitable<std::invoke_result_t<Body&>> run_guarded_git_write(worktree::WorkspaceWriteGate& gate,
                                                                          GuardedGitTexts texts,
                                                                          std::string project_path, Body body) {
  using git::GitOpError;
  using git::GitOpErrorKind;
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(gate.lifecycle_gate());
  if (!lock.has_value()) co_return fail(GitOpError{GitOpErrorKind::kUnknown, texts.lock_failure, lock.error()});
  // The supervised-integration check reads the database: it runs on the
  // blocking pool, before the body, under the same lock. The database lives
  // as long as the process.
  using Answer = std::invoke_result_t<Body&>;
  auto task = [body = std::move(body), database = &gate.database(), project_path, label = texts.receipt_label,
               held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))]() -> Answer {
    if (label != nullptr) {
      if (auto allowed = merge_integration::guard_repository_mutation(*database, project_path); !allowed.has_value()) {
        return fail(merge_integration::receipt_no_longer_authorizes(std::move(allowed.error()), label));
      }
    }
    return body();
  };
  auto joined = co_await rt::run_blocking(std::move(task));
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, texts.task_failure, joined.error().display()});
  }
  co_return std::move(*joined);
}

}  // namespace qz::commands
