// The editor following a 60-task shared board: 1,000 operations of the
// owner pulled from the loopback cloud, verified (a participant-device
// lookup and a signature each), journaled and applied, in pages of 100
// through the body of sync_quillarbor_cloud_task_share_inbox. Target
// >= 500 operations/s end to end. The apply share (decryption, merge, the
// projection transaction and the acknowledgement) is measured on a second
// editor whose pulls are journaled first and applied afterwards.

#include <benchmark/benchmark.h>

#include <chrono>

#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"
#include "shared_board_devices.hpp"

namespace {

using namespace qz;

constexpr int kBoardTasks = 60;
constexpr int kOperations = 1000;

// The owner's 1,000 title changes, queued and flushed into the cloud's log.
std::string publish_operations(bench::SharedBoard& board) {
  for (int i = 0; i < kOperations; ++i) {
    project_tasks::ProjectTask task =
        project_tasks::get_project_task(*board.owner.database, bench::task_id(1 + i % kBoardTasks)).value().value();
    task.title = "Edit " + std::to_string(i);
    auto saved = board.run(remote::require_v2_board(board.owner.context(), board.owner.database, task, 5000));
    if (!saved) return saved.error();
    if ((i + 1) % 100 == 0) {
      auto flushed = board.run(remote::flush_task_share_outbox(board.owner.context(), board.owner.locks,
                                                               board.owner.database, board.board_id));
      if (!flushed) return flushed.error();
    }
  }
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
    bench::BoardDesktop second(board.cloud, "33333333-3333-4333-8333-333333333333", board.dir.path() / "second");
    board.cloud.add_board_member(
        board.board_id, {"aaaaaaaa-3333-4333-8333-333333333333", second.account_id, "Second", "editor", "key_pending"});
    (void)board.run(remote::request_task_share_key(second.context(), board.board_id));
    (void)board.run(
        remote::complete_pending_editor_connections(board.owner.context(), board.owner.database, board.board_id));
    board.cloud.set_page_size(board.board_id, 0);  // the bootstrap takes no operation
    auto joined =
        board.run(remote::bootstrap_task_share_editor(second.context(), second.locks, second.database, board.board_id));
    board.cloud.set_page_size(board.board_id, 100);
    if (!joined) {
      state.SkipWithError(joined.error().c_str());
      return;
    }
    const remote::Key32 key = second.credentials.load_board_epoch_key(second.account_id, board.board_id, 1).value();
    (void)second.credentials.remove_board_epoch_key(second.account_id, board.board_id, 1);
    const auto pull_start = std::chrono::steady_clock::now();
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
    state.counters["apply_share"] = applying / (pulling + applying);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InboxSync)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
