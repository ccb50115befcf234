/*
 * Sets up two desktops in one process and walks them through sharing a board, so that a benchmark
 * can start from a joined pair. Both desktops talk to the same in-process cloud but keep separate
 * stores, sessions, databases and locks, so board state passes between them through that cloud.
 * Each sharing step is a coroutine that is waited for before the next begins, and the first
 * failure ends the sequence with its text.
 */
#pragma once
// An owner and an editor desktop on one shared board over the loopback
// stand-in of the cloud, each with its own credentials and main database,
// for the shared-board benchmarks: the owner shares a folder of `tasks`
// tasks, the editor requests the key, the owner seals it, the editor joins.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/credentials/task_sync_credentials.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "remote/task_share/membership/pending_connections.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/share_creation.hpp"
#include "remote/task_share/sync/editor_bootstrap.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/memory_credential_store.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::bench {

// The task rows and the share call both use this path, and they must stay equal for the rows to
// belong to the shared folder. Nothing here creates it on disk.
inline constexpr char kFolder[] = "/work/repo-r";

// The number is zero-padded to eight digits, so task_id(7) gives
// 00000007-0000-4000-8000-000000000000.
inline std::string task_id(int n) { return fmt::format("{:08d}-0000-4000-8000-000000000000", n); }

// Members are initialized in declaration order, which matters here: the vault is built from the
// store, the session from the vault, and the credentials from both store and vault.
struct BoardDesktop {
  BoardDesktop(testing::FakeCloud& cloud, const std::string& account, const std::filesystem::path& folder)
      : account_id(account),
        store(std::make_shared<testing::MemoryCredentialStore>()),
        vault(store),
        session(
            vault, [&cloud] { return remote::cloud::cloud_endpoints(cloud.base_url(), cloud.web_host()); },
            &remote::cloud::boot_time_now),
        credentials(store, vault) {
    const remote::cloud::StoredCloudSession stored{1, cloud.grant_refresh_token_for(account),
                                                   remote::cloud::CloudAccount{account, true, "Member"}};
    (void)vault.store_session_json(remote::cloud::encode_stored_cloud_session(stored));
    std::filesystem::create_directories(folder);
    auto opened = storage::open_main_database((folder / "quillarbor.db").string());
    // A failed open leaves the pointer null, which share_and_join reports as "database".
    if (opened) database = std::make_shared<storage::Database>(std::move(*opened));
  }
  remote::TaskShareContext context() { return {session, credentials}; }

  std::string account_id;
  std::shared_ptr<testing::MemoryCredentialStore> store;
  remote::cloud::CredentialVault vault;
  remote::cloud::CloudSessionService session;
  remote::TaskSyncCredentials credentials;
  std::shared_ptr<storage::Database> database;
  remote::BoardPathLocks locks;
};

// The cloud and the directory are declared before the desktops because the desktops' initializers
// use them and each session's endpoint callback keeps a reference to the cloud. Destruction runs
// in reverse, so the desktops go first.
struct SharedBoard {
  testing::FakeCloud cloud;
  testing::IoThread io;
  testing::ScopedTempDir dir;
  BoardDesktop owner{cloud, "11111111-1111-4111-8111-111111111111", dir.path() / "owner"};
  BoardDesktop editor{cloud, "22222222-2222-4222-8222-222222222222", dir.path() / "editor"};
  std::string board_id;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return testing::block_on(io.executor(), std::move(task));
  }

  // The failure text, empty when the board is shared and joined.
  std::string share_and_join(int tasks) {
    if (!owner.database || !editor.database) return "database";
    for (int n = 1; n <= tasks; ++n) {
      project_tasks::ProjectTask row;
      row.id = task_id(n);
      row.project_path = kFolder;
      row.title = "Task " + std::to_string(n);
      row.status = "todo";
      row.order_index = n;
      // Times rise with the task number: task 1 gets 1001, task 2 gets 1002.
      row.created_at = 1000 + n;
      row.updated_at = 1000 + n;
      if (!project_tasks::upsert_project_task(*owner.database, row)) return "task";
    }
    auto created = run(remote::create_task_share(owner.context(), owner.locks, owner.locks, owner.database, kFolder,
                                                 &remote::unix_time_seconds));
    if (!created) return created.error();
    board_id = created->shared_project_id;
    // The editor is entered as a member directly in the cloud, which needs the board id from the
    // step above.
    cloud.add_board_member(
        board_id, {"aaaaaaaa-2222-4222-8222-222222222222", editor.account_id, "Editor", "editor", "key_pending"});
    auto requested = run(remote::request_task_share_key(editor.context(), board_id));
    if (!requested) return requested.error();
    auto completed = run(remote::complete_pending_editor_connections(owner.context(), owner.database, board_id));
    if (!completed) return completed.error();
    auto joined = run(remote::bootstrap_task_share_editor(editor.context(), editor.locks, editor.database, board_id));
    return joined ? std::string() : joined.error();
  }
};

}  // namespace qz::bench
