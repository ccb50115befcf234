/*
 * Builds the event of a local change and restores a board's state from its stored row. A load
 * first looks for an identical row among the states kept in memory, and on a miss parses the
 * stored text, checks it as a snapshot and remembers the outcome. The kept states are shared by
 * the whole process behind one lock, which is held for the lookup or the replacement but not while
 * text is parsed.
 */
#include "remote/task_share/engine/local_board_state.hpp"

#include <optional>
#include <vector>

#include "core/json/codec.hpp"
#include "core/sync/guarded.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/operation_check.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/records/board_snapshot.hpp"

namespace qz::remote {

Result<TaskSyncV2Event, std::string> build_local_task_event(std::string_view project, std::string_view device,
                                                            std::string_view op_id, const LocalEventCounters& counters,
                                                            std::string_view op_class, TaskSyncV2EventPayload payload) {
  // The signs are checked before the casts below, since -1 would turn into 18446744073709551615.
  // Zero gets past these three lines, but the event check further down still refuses a zero
  // generation or key epoch; a zero sequence is accepted.
  if (counters.membership_generation < 0) return fail(std::string("The local shared-board generation is invalid."));
  if (counters.key_epoch < 0) return fail(std::string("The local shared-board key epoch is invalid."));
  if (counters.actor_seq < 0) return fail(std::string("The local task-sync actor sequence is invalid."));
  TaskSyncV2Event event{.v = 2,
                        .kind = "event",
                        .project = std::string(project),
                        .op_id = std::string(op_id),
                        .actor_device = std::string(device),
                        .actor_seq = static_cast<std::uint64_t>(counters.actor_seq),
                        .generation = static_cast<std::uint64_t>(counters.membership_generation),
                        .key_epoch = static_cast<std::uint64_t>(counters.key_epoch),
                        .schema = 2,
                        .op_class = std::string(op_class),
                        .payload = std::move(payload)};
  // The encoded text is dropped: the call is made for its checks and size limit, so a returned
  // event is known to encode.
  QZ_TRY_VOID(canonical_event_bytes(event));
  return event;
}

namespace {

// A board's state is read back from its stored text on every edit and every
// application, and the text changes with each of them. The text this
// process last accepted or wrote for a board is kept with its state: the
// same row (board, counters and text, byte for byte) then gives the same
// state without being parsed and checked again. A few boards at most.
constexpr std::size_t kRememberedBoards = 8;

// The full row is the lookup key, text included, so a state cannot be returned for a row that
// differs in any field.
struct RememberedState {
  ReconstructionRow row;
  TaskSyncV2BoardState state;
};

sync::Guarded<std::vector<RememberedState>>& remembered_states() {
  static sync::Guarded<std::vector<RememberedState>> states;
  return states;
}

bool same_row(const ReconstructionRow& a, const ReconstructionRow& b) {
  // The large text is compared last, so a differing board or counter settles the answer without
  // reading it.
  return a.project == b.project && a.high_water == b.high_water && a.membership_generation == b.membership_generation &&
         a.key_epoch == b.key_epoch && a.state_json == b.state_json;
}

// Hands out a copy made under the lock, so the caller may change its state without touching the
// remembered one.
std::optional<TaskSyncV2BoardState> recall_state(const ReconstructionRow& row) {
  auto states = remembered_states().lock();
  for (const RememberedState& entry : *states) {
    if (same_row(entry.row, row)) return entry.state;
  }
  return std::nullopt;
}

Result<TaskSyncV2BoardState, std::string> parse_reconstruction_state(const ReconstructionRow& row) {
  // Negative counters get their own messages and must be refused before the unsigned casts in the
  // header; later failures share one text.
  if (row.high_water < 0) return fail(std::string("The local task-sync reconstruction cursor is invalid."));
  if (row.membership_generation < 0) {
    return fail(std::string("The local task-sync reconstruction generation is invalid."));
  }
  if (row.key_epoch < 0) return fail(std::string("The local task-sync reconstruction key epoch is invalid."));
  const std::string invalid = "The local task-sync-v2 reconstruction state is invalid.";
  auto snapshot = read_snapshot_plaintext(row.state_json);
  if (!snapshot.has_value()) return fail(invalid);
  auto asset_refs = collect_snapshot_asset_refs(*snapshot);
  if (!asset_refs.has_value()) return fail(invalid);
  // The header is made from the row, which turns the acceptance into a self-check. The snapshot's
  // counters must match the row's columns, so a column of 7 beside a text saying 6 fails, and its
  // re-encoding must hash to the digest of the stored text. The creator is left empty because the
  // acceptance does not compare it.
  const TaskSyncV2SnapshotHeader header{.project = row.project,
                                        .creator_device = {},
                                        .state_hash = sha256_base64(row.state_json),
                                        .asset_refs = std::move(*asset_refs),
                                        .high_water = static_cast<std::uint64_t>(row.high_water),
                                        .membership_generation = static_cast<std::uint64_t>(row.membership_generation),
                                        .key_epoch = static_cast<std::uint64_t>(row.key_epoch),
                                        .schema = 2};
  auto state = accept_snapshot(*snapshot, header);
  if (!state.has_value()) return fail(invalid);
  return std::move(*state);
}

}  // namespace

Result<TaskSyncV2BoardState, std::string> load_reconstruction_state(const ReconstructionRow& row) {
  if (std::optional<TaskSyncV2BoardState> known = recall_state(row)) return std::move(*known);
  QZ_TRY(TaskSyncV2BoardState state, parse_reconstruction_state(row));
  // Reached only after a successful parse, so a bad row is parsed and refused again on the next
  // load. Two threads missing at once both parse, and the later one replaces the entry.
  remember_reconstruction_state(row, state);
  return state;
}

void remember_reconstruction_state(ReconstructionRow row, TaskSyncV2BoardState state) {
  auto states = remembered_states().lock();
  // Dropping the board's old entry first keeps one entry per board and frees its slot, so updating
  // a known board in a full list pushes out no other. It must also precede the move of the row,
  // whose project it reads.
  std::erase_if(*states, [&](const RememberedState& entry) { return entry.row.project == row.project; });
  if (states->size() >= kRememberedBoards) states->erase(states->begin());
  states->push_back({std::move(row), std::move(state)});
}

}  // namespace qz::remote
