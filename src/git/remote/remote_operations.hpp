#pragma once
// Following and stopping git operations that talk to a remote (fetch, pull,
// push, publish): a process-wide registry of running operations under the
// interface's operation id, the `git-remote-progress` event, and the cancel
// path.
//
// Locks: the registry and a child slot are leaves of the lock order (see
// docs/ARCHITECTURE.md), each held for one look-up or copy and never together:
// the cancel copies the handle, lets the registry go, then reads the slot.
//
// An operation that is to be cancellable registers its handle before it
// starts git, holds its current git child in the handle's slot while that
// child runs, watches the cancel flag, and unregisters when it ends:
//
//   register_remote_operation(handle);
//   handle.child->hold(pid, std::move(pidfd));   // while git runs
//   if (handle.cancel_requested->load()) ...
//   unregister_remote_operation(handle.operation_id);

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::git {

enum class RemoteOperationKind : std::uint8_t { kFetch, kPull, kPush, kPublish };

enum class RemoteOperationPhase : std::uint8_t {
  kQueued,
  kWaitingForRepository,
  kValidating,
  kConnecting,
  kTransferring,
  kFinalizing,
  kCancelling,
  kCompleted,
  kFailed,
  kCancelled,
};

// The git child an operation runs now. It is held by a pidfd, so a cancel
// can never signal a later process that was given the same pid.
class RemoteGitChildSlot {
 public:
  void hold(pid_t pid, fs::UniqueFd pidfd);
  void clear();
  // Stops the held child and every process of its session (SIGTERM, a short
  // grace, then SIGKILL), and waits until they are gone. Nothing is done when no child is held or the held one has
  // already ended and been reaped. Failure: the reason, for the log.
  Result<void, std::string> end_process_tree();

 private:
  struct HeldChild {
    pid_t pid = 0;
    fs::UniqueFd pidfd;
  };
  sync::Guarded<std::optional<HeldChild>> held_;
};

// One running operation. Copies share the cancel flag and the child slot.
struct RemoteOperationHandle {
  std::string operation_id;
  std::string project_path;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RemoteGitChildSlot> child = std::make_shared<RemoteGitChildSlot>();
  RemoteOperationKind kind = RemoteOperationKind::kFetch;
};

// The payload of `git-remote-progress`.
struct GitRemoteProgressEvent {
  std::string operation_id;
  std::string project_path;
  RemoteOperationKind kind = RemoteOperationKind::kFetch;
  RemoteOperationPhase phase = RemoteOperationPhase::kQueued;
  std::optional<std::uint8_t> progress_percent;  // written as null when absent
  std::uint64_t elapsed_ms = 0;
  std::string message;
};

inline constexpr std::string_view kGitRemoteProgressEvent = "git-remote-progress";
inline constexpr std::string_view kCancellingRemoteMessage =
    "Stopping the Git process and refreshing repository state\u2026";

// Milliseconds from `started_at` to `now`; 0 when `now` is earlier.
[[nodiscard]] std::uint64_t remote_elapsed_ms(std::chrono::steady_clock::time_point started_at,
                                              std::chrono::steady_clock::time_point now);

[[nodiscard]] GitRemoteProgressEvent make_remote_progress_event(const RemoteOperationHandle& handle,
                                                                RemoteOperationPhase phase,
                                                                std::optional<std::uint8_t> percent,
                                                                std::string message,
                                                                std::chrono::steady_clock::time_point now);

// Emits one `git-remote-progress` event to every window for each call; never
// throttled, merged or failing the operation.
class RemoteProgressReporter {
 public:
  RemoteProgressReporter(shell::ApplicationHandle app, RemoteOperationHandle handle)
      : app_(std::move(app)), handle_(std::move(handle)) {}
  void operator()(RemoteOperationPhase phase, std::optional<std::uint8_t> percent, std::string message) const;

 private:
  shell::ApplicationHandle app_;
  RemoteOperationHandle handle_;
};

// Registers `handle` under its operation id; false when that id is taken.
bool register_remote_operation(RemoteOperationHandle handle);
void unregister_remote_operation(const std::string& operation_id);

// Marks the operation as cancelled, ends its git process tree (waiting for
// it) and reports `cancelling`; true. False, with nothing emitted, for an id
// that is not registered. The entry stays registered: removing it is the
// operation's business. Blocking: call from the blocking pool.
bool cancel_git_remote_operation(const shell::ApplicationHandle& app, const std::string& operation_id);

}  // namespace qz::git

template <>
struct qz::json::EnumTraits<qz::git::RemoteOperationKind> {
  using E = git::RemoteOperationKind;
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kFetch, "fetch"}, {E::kPull, "pull"}, {E::kPush, "push"}, {E::kPublish, "publish"}});
};

template <>
struct qz::json::EnumTraits<qz::git::RemoteOperationPhase> {
  using E = git::RemoteOperationPhase;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kQueued, "queued"},
                                                            {E::kWaitingForRepository, "waitingForRepository"},
                                                            {E::kValidating, "validating"},
                                                            {E::kConnecting, "connecting"},
                                                            {E::kTransferring, "transferring"},
                                                            {E::kFinalizing, "finalizing"},
                                                            {E::kCancelling, "cancelling"},
                                                            {E::kCompleted, "completed"},
                                                            {E::kFailed, "failed"},
                                                            {E::kCancelled, "cancelled"}});
};

template <>
struct qz::json::RecordTraits<qz::git::GitRemoteProgressEvent> {
  using R = git::GitRemoteProgressEvent;
  static constexpr std::string_view name = "GitRemoteProgressEvent";
  static constexpr auto fields = std::make_tuple(
      field("operationId", &R::operation_id), field("projectPath", &R::project_path), field("kind", &R::kind),
      field("phase", &R::phase), field("progressPercent", &R::progress_percent), field("elapsedMs", &R::elapsed_ms),
      field("message", &R::message));
};
