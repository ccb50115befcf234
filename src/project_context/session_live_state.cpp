/*
 * Takes a snapshot of git's state for a session's workspace within a time budget. The directories
 * are first resolved on a blocking thread into an identity; only when that succeeds is the git
 * reader submitted to the shared pool, with a locked cell to write into that the coroutine also
 * holds. A one-shot channel signals that the reader is done, and the coroutine copies the cell
 * whether or not the signal came in time. The change count is compared last, so that a change made
 * during the read is noticed.
 */
#include "project_context/session_live_state.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/one_shot_channel.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"

namespace qz::project_context {
namespace {

constexpr std::string_view kLiveStateLogTarget = "quillarbor_lib::project_context::evidence::live_state";

// Symbolic links and `..` are resolved before the directory test, so that two spellings of one
// directory compare equal later. The error-code overloads turn a missing or unreadable path into
// nothing instead of an exception.
std::optional<std::filesystem::path> canonical_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_directory(canonical, error) || error) return std::nullopt;
  return canonical;
}

}  // namespace

// Walks both canonical paths in step until the root's components run out; what is left of the
// working directory is the relative part. Root /work/app with directory /work/app/src/core gives
// `src/core`; when both are the same nothing is left and the result is `.`. As links are already
// resolved, one inside the root that leads outside it is refused.
std::optional<WorkspaceIdentity> resolve_workspace_identity(std::string_view project_key,
                                                            std::string_view workspace_key, const std::filesystem::path& root,
                                                            const std::filesystem::path& working_dir) {
  const std::string_view project = trim_white_space(project_key);
  const std::string_view workspace = trim_white_space(workspace_key);
  if (project.empty() || workspace.empty()) return std::nullopt;
  const auto canonical_root = canonical_directory(std::filesystem::path(std::string(trim_white_space(root.string()))));
  const auto canonical_dir = canonical_directory(std::filesystem::path(std::string(trim_white_space(working_dir.string()))));
  if (!canonical_root || !canonical_dir) return std::nullopt;
  // Component by component: a root of /work does not hold /workshop.
  auto part = canonical_dir->begin();
  for (const auto& root_part : *canonical_root) {
    if (part == canonical_dir->end() || *part != root_part) return std::nullopt;
    ++part;
  }
  std::string relative;
  for (; part != canonical_dir->end(); ++part) {
    if (!relative.empty()) relative += '/';
    relative += part->string();
  }
  return WorkspaceIdentity{.project_key = std::string(project),
                           .workspace_key = std::string(workspace),
                           .directory_fingerprint = crypto::sha256_hex(canonical_dir->string()),
                           .relative_directory = relative.empty() ? std::string(".") : std::move(relative)};
}

boost::asio::awaitable<std::optional<SessionLiveState>> collect_session_live_state(
    SessionLiveStateInput input, std::chrono::steady_clock::duration budget) {
  const std::filesystem::path root(input.project_root);
  const std::filesystem::path directory = input.working_directory == "." ? root : root / input.working_directory;
  // Holding `input` by reference works because it lives in the coroutine frame and this call is
  // awaited before the request is moved out below.
  auto resolve = [&input, root, directory] {
    return resolve_workspace_identity(input.request.project_key, input.request.workspace_key, root, directory);
  };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  if (!resolved || !*resolved) co_return std::nullopt;

  // The starting state is incomplete until the reader publishes its own.
  LiveGitState start;
  start.project_key = input.request.project_key;
  start.workspace_key = input.request.workspace_key;
  start.is_git = input.request.is_git;
  start.partial = true;
  auto cell = std::make_shared<sync::Guarded<LiveGitState>>(std::move(start));
  auto [sender, receiver] = sync::make_one_shot_channel<bool>();
  LiveGitRequest request = std::move(input.request);
  // The reader gets the same limit as the wait below, cut to whole milliseconds.
  request.limit = std::chrono::duration_cast<std::chrono::milliseconds>(budget);
  rt::BlockingPool::shared().submit([request = std::move(request), cell, sender = std::move(sender)]() mutable {
    LiveGitRequest own = std::move(request);
    // A bare pointer is enough here: the worker's own share of `cell` keeps it valid even after
    // the coroutine has returned.
    own.slot = cell.get();
    LiveGitState finished = read_live_git_state(own);
    *cell->lock() = std::move(finished);
    sender.send(true);
  });
  const auto outcome = co_await receiver->receive(budget);
  LiveGitState taken = *cell->lock();
  if (outcome.kind != sync::OneShotWait::kAnswered) {
    if (outcome.kind == sync::OneShotWait::kClosed) {
      QZ_LOG_WARN(kLiveStateLogTarget, "project context live-state worker did not complete");
    }
    taken.partial = true;
  }
  const std::optional<std::uint64_t> current =
      input.current_change_count ? input.current_change_count() : std::optional<std::uint64_t>();
  if (!current || !input.captured_change_count || *current != *input.captured_change_count) co_return std::nullopt;
  co_return SessionLiveState{.identity = std::move(**resolved), .state = std::move(taken)};
}

}  // namespace qz::project_context
