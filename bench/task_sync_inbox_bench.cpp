// The editor following a 60-task shared board: 1,000 operations of the
// owner pulled from the loopback cloud, verified (a participant-device
// lookup and a signature each), journaled and applied, in pages of 100
// through the body of sync_quillarbor_cloud_task_share_inbox. Target
// >= 500 operations/s end to end. The apply share (decryption, merge, the
// projection transaction and the acknowledgement) is measured on a second
// editor whose pulls are journaled first and applied afterwards.
//
// The signer checks of one pulled page of 100 operations of one device, the
// way the pull makes them (the signer's binding looked up for every
// operation) against one look-up for the page (as when signers were kept for
// a pass), in the same run: pages per second of each.

#include <benchmark/benchmark.h>

#include <chrono>

#include "remote/store/device_key_pins.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/membership/board_requests.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"
#include "remote/task_share/sync/stored_operations.hpp"
#include "storage/records/shared_board_bindings.hpp"
#include "shared_board_devices.hpp"

namespace {

using namespace qz;

// Operation i edits task 1 + i % 60, so 1,000 operations go round the board 16 times and 40 tasks
// further: tasks 1 to 40 get 17 edits each, tasks 41 to 60 get 16.
constexpr int kBoardTasks = 60;
// The page loops in BM_InboxSync run kOperations / 100 times and publish_operations flushes after
// each hundredth edit, so this number has to stay a multiple of 100.
constexpr int kOperations = 1000;

// The owner's 1,000 title changes, queued and flushed into the cloud's log.
std::string publish_operations(bench::SharedBoard& board, int count = kOperations) {
  for (int i = 0; i < count; ++i) {
    // The task is read again for each edit, so a later round changes the state that the earlier
    // round's save left in the owner's database.
    project_tasks::ProjectTask task =
        project_tasks::get_project_task(*board.owner.database, bench::task_id(1 + i % kBoardTasks)).value().value();
    task.title = "Edit " + std::to_string(i);
    auto saved = board.run(remote::require_v2_board(board.owner.context(), board.owner.database, task, 5000));
    if (!saved) return saved.error();
    // With a count of 1,000 the flushes come after i = 99, 199 and so on up to 999. Edits past the
    // last full hundred would stay in the outbox, so count must be a multiple of 100.
    if ((i + 1) % 100 == 0) {
      auto flushed = board.run(remote::flush_task_share_outbox(board.owner.context(), board.owner.locks,
                                                               board.owner.database, board.board_id));
      if (!flushed) return flushed.error();
    }
  }
  // An empty string stands for success, which is why the callers test failed.empty() and hand any
  // other text to SkipWithError.
  return {};
}

void BM_InboxSync(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    bench::SharedBoard board;
    if (auto failed = board.share_and_join(kBoardTasks); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    if (auto failed = publish_operations(board); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    auto& editor = board.editor;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t pulled = 0;
    // Progress is judged by the operations each call reports, not by the number of calls. A call
    // that brings none ends the run as stalled, so the loop can't spin without advancing.
    while (pulled < kOperations) {
      auto synced =
          board.run(remote::sync_task_share_inbox(editor.context(), editor.locks, editor.database, board.board_id));
      if (!synced || synced->downloaded_operations == 0) {
        state.SkipWithError(synced ? "stalled" : synced.error().c_str());
        return;
      }
      pulled += synced->downloaded_operations;
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ops_per_s"] = static_cast<double>(pulled) / total;

    // The apply share: pulls journaled while the epoch key is away (so each
    // application stops before it starts), then applied with it back.
    state.PauseTiming();
    // The second editor joins once the log is full, in steps that build on one another: it is
    // added with its key pending, it asks for the key, the owner completes the connection, and
    // then it bootstraps.
    bench::BoardDesktop second(board.cloud, "33333333-3333-4333-8333-333333333333", board.dir.path() / "second");
    board.cloud.add_board_member(
        board.board_id, {"aaaaaaaa-3333-4333-8333-333333333333", second.account_id, "Second", "editor", "key_pending"});
    (void)board.run(remote::request_task_share_key(second.context(), board.board_id));
    (void)board.run(
        remote::complete_pending_editor_connections(board.owner.context(), board.owner.database, board.board_id));
    board.cloud.set_page_size(board.board_id, 0);  // the bootstrap takes no operation
    auto joined =
        board.run(remote::bootstrap_task_share_editor(second.context(), second.locks, second.database, board.board_id));
    // The two loops below make ten calls each and count on pages of 100 to cover the 1,000
    // operations, so the size has to be set back before they start.
    board.cloud.set_page_size(board.board_id, 100);
    if (!joined) {
      state.SkipWithError(joined.error().c_str());
      return;
    }
    // The key is copied out before its removal because the same key is stored again between the
    // two measured loops. value() relies on the bootstrap having left a key for epoch 1.
    const remote::Key32 key = second.credentials.load_board_epoch_key(second.account_id, board.board_id, 1).value();
    (void)second.credentials.remove_board_epoch_key(second.account_id, board.board_id, 1);
    const auto pull_start = std::chrono::steady_clock::now();
    // The results of these ten calls are dropped, since nothing can be applied while the key is
    // missing. The loop that runs after the key's return does check its results.
    for (int page = 0; page < kOperations / 100; ++page) {
      (void)board.run(remote::sync_task_share_inbox(second.context(), second.locks, second.database, board.board_id));
    }
    const double pulling = std::chrono::duration<double>(std::chrono::steady_clock::now() - pull_start).count();
    (void)second.credentials.store_board_epoch_key(second.account_id, board.board_id, 1, key);
    const auto apply_start = std::chrono::steady_clock::now();
    for (int page = 0; page < kOperations / 100; ++page) {
      auto applied =
          board.run(remote::sync_task_share_inbox(second.context(), second.locks, second.database, board.board_id));
      if (!applied) {
        state.SkipWithError(applied.error().c_str());
        return;
      }
    }
    const double applying = std::chrono::duration<double>(std::chrono::steady_clock::now() - apply_start).count();
    // If pulling took 1.5 s and applying 0.5 s, the share is 0.5 / 2.0 = 0.25.
    state.counters["apply_share"] = applying / (pulling + applying);
    state.ResumeTiming();
  }
}
// One iteration already covers the 1,000 operations. The counters are assigned, not summed, so
// with more iterations only the last one's values would be reported.
BENCHMARK(BM_InboxSync)->Iterations(1)->Unit(benchmark::kMillisecond);

// The checks of one signer of a pulled row with a binding already fetched.
boost::asio::awaitable<Result<void, std::string>> verify_with(const remote::ParticipantDeviceBinding& signer,
                                                            const remote::QueuedTaskSyncOperation& row) {
  QZ_CO_TRY(remote::TaskSyncV2OperationHeader header, remote::operation_header_from_row(row));
  // The row must carry the same membership generation and key epoch as the signer's binding. A
  // mismatch is refused before the signature is looked at.
  if (signer.membership_generation != header.generation || signer.key_epoch != header.key_epoch) {
    co_return fail(std::string("signer not current"));
  }
  co_return remote::verify_task_operation_signature(signer.signing_public_key, header, row.ciphertext_hash,
                                                    row.signature);
}

// One look-up for the page, then each row against it.
boost::asio::awaitable<Result<void, std::string>> verify_page_once(
    const remote::CloudCall& call, std::shared_ptr<storage::Database> database,
    const std::vector<remote::QueuedTaskSyncOperation>& rows) {
  // rows[0] speaks for the whole page, so the page must not be empty and its rows must share one
  // project and one actor device. The caller's demand for exactly 100 operations covers the first
  // condition.
  QZ_CO_TRY(remote::ParticipantDeviceBinding signer,
            co_await remote::fetch_participant_device(call, rows[0].shared_project_id, rows[0].actor_device_id));
  auto pinned = remote::pin_task_sync_device_keys(*database, rows[0].shared_project_id, signer.device_id,
                                                  {signer.signing_public_key, signer.wrapping_public_key}, 1);
  if (!pinned) co_return fail(pinned.error().display());
  for (const auto& row : rows) QZ_CO_TRY_VOID(co_await verify_with(signer, row));
  co_return Result<void, std::string>{};
}

// This coroutine and verify_page_once take the call and the rows by reference, so the caller has
// to keep both alive until the coroutine ends.
boost::asio::awaitable<Result<void, std::string>> verify_page_per_operation(
    const remote::CloudCall& call, std::shared_ptr<storage::Database> database,
    const std::vector<remote::QueuedTaskSyncOperation>& rows) {
  for (const auto& row : rows) {
    QZ_CO_TRY_VOID(co_await remote::verify_operation_signer(call, database, row, "signer not current"));
  }
  co_return Result<void, std::string>{};
}

void BM_PageSignerChecks(benchmark::State& state) {
  const bool per_operation = state.range(0) == 1;
  bench::SharedBoard board;
  if (auto failed = board.share_and_join(kBoardTasks); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  if (auto failed = publish_operations(board, 100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  auto& editor = board.editor;
  auto call = board.run(remote::begin_cloud_call(editor.context()));
  auto device = editor.credentials.registered_device_id(editor.account_id);
  auto bindings = storage::load_shared_task_boards(*editor.database);
  // The empty() test comes after the check that the load succeeded, and it guards the front() call
  // below.
  if (!call || !device || !bindings || bindings->empty()) {
    state.SkipWithError("editor not ready");
    return;
  }
  const storage::SharedTaskBoardBinding& binding = bindings->front();
  const std::string path = "/v1/task-shares/" + board.board_id + "/v2/operations?device_id=" + *device +
                           "&membership_generation=1&key_epoch=1&after=0";
  auto page = board.run(remote::send_task_sync_request<remote::TaskSyncV2OperationsWire>(call->endpoints, "GET", path,
                                                                                       call->access_token));
  if (!page || page->operations.size() != 100) {
    state.SkipWithError("no full page");
    return;
  }
  // The wire operations are turned into rows once, outside the clock, so both variants check the
  // same rows in each iteration.
  std::vector<remote::QueuedTaskSyncOperation> rows;
  for (const auto& wire : page->operations) {
    auto accepted = remote::verify_queued_operation(wire, board.board_id, binding);
    if (!accepted) {
      state.SkipWithError(accepted.error().c_str());
      return;
    }
    rows.push_back(std::move(accepted->operation));
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto verified = per_operation ? board.run(verify_page_per_operation(*call, editor.database, rows))
                                  : board.run(verify_page_once(*call, editor.database, rows));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!verified) {
      state.SkipWithError(verified.error().c_str());
      return;
    }
  }
  // Twenty iterations of 100 rows are 2,000 operations; done in 0.5 s, they give 4,000 per second,
  // which is 40 pages.
  state.counters["ops_per_s"] = static_cast<double>(state.iterations() * rows.size()) / seconds;
}
BENCHMARK(BM_PageSignerChecks)
    ->ArgName("per_operation")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
