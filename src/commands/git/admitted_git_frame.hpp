#pragma once
// The frame of the guarded git writes a supervised merge-integration run
// may also perform: the worktree lifecycle lock (awaited), then, on the
// blocking pool under that lock, integration capability admission and,
// when the capability named a live run, the command's own boundary on that
// run; then the blocking body. The lock is released when the body returns.
//
//   co_return co_await run_admitted_git_write(gate, kTexts, capability, path, boundary, [=] { return body(...); });

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/git/integration_admission.hpp"
#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/records/git_op_error.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::commands {

struct AdmittedGitTexts {
  const char* lock_failure;
  const char* task_failure;
  const char* operation;  // "the guarded base merge", ...
  const char* boundary;   // the refusal's raw text when the run is elsewhere
};

// Whether the live run stands exactly where this call may write; compares
// the arguments as received.
using IntegrationBoundary = std::function<bool(const merge_integration::MergeIntegrationReceipt&,
                                               const merge_integration::MergeIntegrationMutationCapability&)>;

template <typename Body>
boost::asio::awaitable<std::invoke_result_t<Body&>> run_admitted_git_write(
    worktree::WorkspaceWriteGate& gate, AdmittedGitTexts texts,
    std::optional<merge_integration::MergeIntegrationMutationCapability> capability, std::string repository_path,
    IntegrationBoundary boundary, Body body) {
  using git::GitOpError;
  using git::GitOpErrorKind;
  using Answer = std::invoke_result_t<Body&>;
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(gate.lifecycle_gate());
  if (!lock.has_value()) co_return fail(GitOpError{GitOpErrorKind::kUnknown, texts.lock_failure, lock.error()});
  // The database lives as long as the process.
  auto task = [body = std::move(body), boundary = std::move(boundary), capability = std::move(capability),
               database = &gate.database(), repository_path = std::move(repository_path), texts,
               held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))]() -> Answer {
    auto admitted = admit_integration_capability(*database, capability, repository_path, texts.operation);
    if (!admitted.has_value()) return fail(std::move(admitted.error()));
    if (*admitted && !boundary(**admitted, *capability)) {
      return fail(integration_refusal(texts.operation, texts.boundary));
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
