// The signed operation engine of the shared task boards: accepting one
// incoming operation (its frame parsed and opened, the plaintext checked as
// its own canonical text, read, held to the rules, its Ed25519 signature
// verified, merged into a 60-task board) beside the raw Ed25519 verification
// rate it must stay within half of, and the state hash of a full board.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/engine/board_merge.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/operation_check.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"

namespace {

using namespace qz::remote;

constexpr std::string_view kBoard = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kDevice = "16fd2706-8baf-433b-82eb-8c7fada847da";

std::string uuid(unsigned n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

Key32 key_of(unsigned char first) {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return Key32(std::span<const unsigned char, 32>(bytes));
}

TaskSyncV2StateTask board_task(unsigned n) {
  TaskSyncV2StateTask entry;
  TaskSyncV2Projection& task = entry.task;
  task.id = uuid(n);
  task.generation = 1;
  task.title = fmt::format("Task {} of the release checklist", n);
  task.details = std::string(300, 'd');
  task.status = "todo";
  task.position = fmt::format("a{:04}", n);
  task.created_at = task.updated_at = task.status_changed_at = 1718000000;
  for (std::string_view field : kVersionedTaskFields) {
    task.field_versions.emplace(field, 1);
    entry.field_writers.emplace(field, TaskSyncV2FieldWriter{std::string(kDevice), uuid(10000 + n)});
  }
  return entry;
}

TaskSyncV2BoardState board_of(unsigned tasks) {
  TaskSyncV2BoardState state;
  for (unsigned n = 1; n <= tasks; ++n) {
    TaskSyncV2StateTask task = board_task(n);
    state.emplace(task.task.id, std::move(task));
  }
  return state;
}

// One signed, sealed title patch of task 30, as the inbox receives it.
struct IncomingOperation {
  TaskSyncV2OperationHeader header;
  std::string frame;
  std::string ciphertext_hash;
  std::string signature;
  std::string public_key;
};

IncomingOperation incoming_patch(const Key32& epoch_key, const Key32& signing_seed, const TaskSyncV2BoardState& state) {
  const std::string op_id = uuid(20000);
  TaskSyncV2EventPayload payload{
      state.at(uuid(30)).task, state.at(uuid(30)).field_writers, {"title", "updatedAt"}, std::nullopt};
  payload.task.title = "Ship the encrypted boards";
  payload.task.updated_at += 60;
  for (const std::string& field : payload.changed_fields) {
    payload.task.field_versions[field] = 2;
    payload.field_writers[field] = TaskSyncV2FieldWriter{std::string(kDevice), op_id};
  }
  const TaskSyncV2Event event{2,
                              "event",
                              std::string(kBoard),
                              op_id,
                              std::string(kDevice),
                              7,
                              1,
                              1,
                              2,
                              "task.fields.patch",
                              std::move(payload)};
  IncomingOperation out;
  out.header = {event.project, event.op_id, event.actor_device, event.op_class, {}, 7, 1, 1, 2};
  const std::string plaintext = *canonical_event_bytes(event);
  out.frame = *seal_board_frame(epoch_key, event.project, event.key_epoch, *operation_associated_data(out.header),
                                plaintext, TaskSyncFrameKind::kData);
  out.ciphertext_hash = sha256_base64(out.frame);
  out.signature = *sign_task_operation(signing_seed, out.header, out.ciphertext_hash);
  out.public_key = base64url_encode(ed25519_public_key(signing_seed));
  return out;
}

void BM_RawEd25519Verify(benchmark::State& bench) {
  const Key32 seed = key_of(7);
  const PublicKey32 public_key = ed25519_public_key(seed);
  const std::string message(400, 'm');
  const Signature64 signature = ed25519_sign(seed, message);
  for (auto _ : bench) benchmark::DoNotOptimize(ed25519_verify(public_key, signature, message));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RawEd25519Verify);

// One accepted operation: its signature over the header and the ciphertext
// hash, the frame parsed and opened, the plaintext checked, read, held to the
// rules and merged. (The hash of the frame text is checked where the frame
// is received, once.)
bool accept_incoming(TaskSyncV2BoardState& state, const Key32& epoch_key, const IncomingOperation& incoming) {
  if (!verify_task_operation_signature(incoming.public_key, incoming.header, incoming.ciphertext_hash,
                                       incoming.signature)
           .has_value()) {
    return false;
  }
  auto associated_data = operation_associated_data(incoming.header);
  auto plaintext = open_board_frame(epoch_key, incoming.header.project, incoming.header.key_epoch, *associated_data,
                                    incoming.frame, TaskSyncFrameKind::kData);
  return plaintext.has_value() && accept_operation_into_state(state, *plaintext, incoming.header).has_value();
}

void BM_AcceptIncomingOperation(benchmark::State& bench) {
  const Key32 epoch_key = key_of(3);
  TaskSyncV2BoardState state = board_of(60);
  const IncomingOperation incoming = incoming_patch(epoch_key, key_of(7), state);
  for (auto _ : bench) {
    if (!accept_incoming(state, epoch_key, incoming)) bench.SkipWithError("refused");
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_AcceptIncomingOperation);

// The bar: accepting must run at least half the raw verification rate. The
// two alternate within each iteration, so a machine busy with other work
// slows both alike.
void BM_AcceptAgainstRawVerify(benchmark::State& bench) {
  using Clock = std::chrono::steady_clock;
  const Key32 epoch_key = key_of(3);
  TaskSyncV2BoardState state = board_of(60);
  const IncomingOperation incoming = incoming_patch(epoch_key, key_of(7), state);
  const PublicKey32 public_key = ed25519_public_key(key_of(7));
  const std::string message(400, 'm');
  const Signature64 signature = ed25519_sign(key_of(7), message);
  Clock::duration verifying{};
  Clock::duration accepting{};
  for (auto _ : bench) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ed25519_verify(public_key, signature, message));
    const auto verified = Clock::now();
    if (!accept_incoming(state, epoch_key, incoming)) bench.SkipWithError("refused");
    accepting += Clock::now() - verified;
    verifying += verified - start;
  }
  const double n = static_cast<double>(bench.iterations());
  const double raw_rate = n / std::chrono::duration<double>(verifying).count();
  const double accept_rate = n / std::chrono::duration<double>(accepting).count();
  bench.counters["raw_verify_per_s"] = raw_rate;
  bench.counters["accept_per_s"] = accept_rate;
  bench.counters["accept_over_raw"] = accept_rate / raw_rate;
}
BENCHMARK(BM_AcceptAgainstRawVerify);

void BM_StateHashOfAFullBoard(benchmark::State& bench) {
  const TaskSyncV2BoardState state = board_of(60);
  const TaskSyncV2Snapshot snapshot = snapshot_of_state(std::string(kBoard), 100, 1, 1, state);
  bench.counters["bytes"] = static_cast<double>(canonical_state_bytes(snapshot)->size());
  for (auto _ : bench) benchmark::DoNotOptimize(hash_canonical_state(snapshot));
}
BENCHMARK(BM_StateHashOfAFullBoard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
