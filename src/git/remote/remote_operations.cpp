#include "git/remote/remote_operations.hpp"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "core/log/log.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::git {
namespace remote_operations_detail {

constexpr const char* kGitRemoteTarget = "quillarbor_lib::commands::git_remote";

sync::Guarded<std::map<std::string, RemoteOperationHandle>>& registry() {
  // Made on first use and kept for the life of the process.
  static auto* table = new sync::Guarded<std::map<std::string, RemoteOperationHandle>>();
  return *table;
}

}  // namespace remote_operations_detail

void RemoteGitChildSlot::hold(pid_t pid, fs::UniqueFd pidfd) {
  held_.lock()->emplace(HeldChild{pid, std::move(pidfd)});
}

void RemoteGitChildSlot::clear() { held_.lock()->reset(); }

Result<void, std::string> RemoteGitChildSlot::end_process_tree() {
  pid_t pid = 0;
  fs::UniqueFd pidfd;
  {
    auto held = held_.lock();
    if (!*held) return {};
    pid = (*held)->pid;
    pidfd = fs::UniqueFd(::fcntl((*held)->pidfd.get(), F_DUPFD_CLOEXEC, 0));
  }
  if (!pidfd) return fail("could not hold git process " + std::to_string(pid) + ": " + IoError::from_errno(errno).display());
  // Signalled through the pidfd: an ended and reaped child is reported as
  // gone (its pid may belong to someone else by now) and nothing is sent.
  // SIGTERM first: git then removes its lock files (index.lock, ref locks)
  // before it ends; a SIGKILL would leave them behind.
  if (auto asked = process::signal_pidfd(pidfd.get(), SIGTERM); !asked.has_value()) {
    if (asked.error().os_code() == ESRCH) return {};
    return fail("could not stop git process " + std::to_string(pid) + ": " + asked.error().display());
  }
  // Not reaped yet, so its pid still names its session: the rest of it gets
  // the same request and a short grace, then SIGKILL and the proof that
  // nothing is left. The whole process table is read: git's helpers
  // (ssh, hooks) may already have been re-parented.
  (void)process::signal_session(pid, SIGTERM);
  constexpr auto kGrace = std::chrono::milliseconds(150);
  const auto grace_end = std::chrono::steady_clock::now() + kGrace;
  while (std::chrono::steady_clock::now() < grace_end) {
    auto members = process::session_members(pid);
    if (members.has_value() && members->empty()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process::terminate_session(pid);
}

std::uint64_t remote_elapsed_ms(std::chrono::steady_clock::time_point started_at,
                                std::chrono::steady_clock::time_point now) {
  if (now <= started_at) return 0;
  const auto elapsed = now - started_at;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

GitRemoteProgressEvent make_remote_progress_event(const RemoteOperationHandle& handle, RemoteOperationPhase phase,
                                                  std::optional<std::uint8_t> percent, std::string message,
                                                  std::chrono::steady_clock::time_point now) {
  return {.operation_id = handle.operation_id,
          .project_path = handle.project_path,
          .kind = handle.kind,
          .phase = phase,
          .progress_percent = percent,
          .elapsed_ms = remote_elapsed_ms(handle.started_at, now),
          .message = std::move(message)};
}

void RemoteProgressReporter::operator()(RemoteOperationPhase phase, std::optional<std::uint8_t> percent,
                                        std::string message) const {
  const auto event =
      make_remote_progress_event(handle_, phase, percent, std::move(message), std::chrono::steady_clock::now());
  app_.emit(kGitRemoteProgressEvent, event);
}

bool register_remote_operation(RemoteOperationHandle handle) {
  auto table = remote_operations_detail::registry().lock();
  std::string id = handle.operation_id;
  return table->emplace(std::move(id), std::move(handle)).second;
}

void unregister_remote_operation(const std::string& operation_id) {
  remote_operations_detail::registry().lock()->erase(operation_id);
}

bool cancel_git_remote_operation(const shell::ApplicationHandle& app, const std::string& operation_id) {
  std::optional<RemoteOperationHandle> handle;
  {
    auto table = remote_operations_detail::registry().lock();
    if (auto found = table->find(operation_id); found != table->end()) handle = found->second;
  }
  if (!handle) return false;
  handle->cancel_requested->store(true);
  if (auto ended = handle->child->end_process_tree(); !ended.has_value()) {
    QZ_LOG_WARN(remote_operations_detail::kGitRemoteTarget, "[git-remote] could not stop the git process of {}: {}",
                operation_id, ended.error());
  }
  const RemoteProgressReporter report(app, *handle);
  report(RemoteOperationPhase::kCancelling, std::nullopt, std::string(kCancellingRemoteMessage));
  return true;
}

}  // namespace qz::git
