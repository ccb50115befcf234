#pragma once
// The frame of a store operation whose checks compare a command workspace
// (a tool approval's request, its native confirmation, the command gate's
// authorization). Resolving a path reads the file system, which may hang on
// a stale mount, so it never happens under the database lock: a short lock
// reads the path texts, they are resolved with no lock held, and the
// operation's transaction first reads the texts again. When one moved in
// between, the transaction ends with nothing written and the paths are
// resolved afresh; after a few such rounds the request is refused as moved.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "orchestration/approvals/command_workspace.hpp"
#include "orchestration/store/store_frame.hpp"

namespace qz::orchestration {

// The step attempt whose command workspace the operation checks.
struct CommandWorkspaceKey {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  [[nodiscard]] bool operator==(const CommandWorkspaceKey&) const = default;
};

struct CommandWorkspaceSnapshot {
  std::optional<CommandWorkspaceKey> key;  // absent: the operation checks no workspace
  std::vector<std::string> texts;
  [[nodiscard]] bool operator==(const CommandWorkspaceSnapshot&) const = default;
};

Result<CommandWorkspaceSnapshot> read_command_workspace_snapshot(storage::Connection& connection,
                                                                 std::optional<CommandWorkspaceKey> key);

// `read_key(connection)` -> Result<std::optional<CommandWorkspaceKey>>, run
// under the lock both times; `operation(connection, commit, paths)` ->
// Result<T>, run inside the transaction once the texts are unchanged.
template <class ReadKey, class F>
auto in_transaction_with_workspace_paths(storage::Database& database, const StoreContexts& contexts, ReadKey&& read_key,
                                         F&& operation)
    -> std::invoke_result_t<F&, storage::Connection&, StoreCommit&, const CommandWorkspacePaths&> {
  using R = std::invoke_result_t<F&, storage::Connection&, StoreCommit&, const CommandWorkspacePaths&>;
  using T = typename R::value_type;
  auto snapshot_of = [&](storage::Connection& connection) -> Result<CommandWorkspaceSnapshot> {
    QZ_TRY(std::optional<CommandWorkspaceKey> key, std::invoke(read_key, connection));
    return read_command_workspace_snapshot(connection, std::move(key));
  };
  constexpr int kResolutions = 3;
  for (int resolution = 0; resolution < kResolutions; ++resolution) {
    QZ_TRY(CommandWorkspaceSnapshot snapshot, with_store_lock(database, contexts.lock, snapshot_of));
    const CommandWorkspacePaths paths = CommandWorkspacePaths::resolve(snapshot.texts);
    QZ_TRY(std::optional<T> answer,
           in_store_transaction(database, contexts,
                                [&](storage::Connection& connection, StoreCommit& commit) -> Result<std::optional<T>> {
                                  QZ_TRY(const CommandWorkspaceSnapshot current, snapshot_of(connection));
                                  if (current != snapshot) return std::optional<T>();
                                  QZ_TRY(T value, std::invoke(operation, connection, commit, paths));
                                  return std::optional<T>(std::move(value));
                                }));
    if (answer) return R(std::move(*answer));
  }
  return R(std::unexpected(invalid_orchestration_request(kCommandWorkspaceMoved)));
}

}  // namespace qz::orchestration
