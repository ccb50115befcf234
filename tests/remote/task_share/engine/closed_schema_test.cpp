// A valid board (one create event, a two-task snapshot, one manifest) is
// accepted; each single mutation is refused with the one closed-schema text.

#include "remote/task_share/engine/closed_schema.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/codec.hpp"
#include "remote-core/canonical_json.hpp"
#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/engine/operation_check.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"

namespace qz::remote {
namespace {

using testing::uuid;

// Holds two valid tasks and the event that creates the first. GoogleTest constructs the fixture
// anew for each test, so a change made in one test cannot reach another.
class ClosedSchemaTest : public ::testing::Test {
 protected:
  TaskSyncV2Projection first_ = testing::created_task(uuid(1), "a0", "First");
  TaskSyncV2Projection second_ = testing::created_task(uuid(2), "a1", "Second");
  // Built from first_, so it must stay declared after it: members are initialised in declaration
  // order.
  TaskSyncV2Event create_ = testing::create_event(first_, testing::kDeviceA, uuid(100));

  // The ids ascend and each task's writers name its own creating operation, 100 and 101. The
  // high-water mark is 2, which the header test later contradicts with 3.
  TaskSyncV2Snapshot two_tasks() const {
    return testing::snapshot_of({{first_, testing::writers_all(testing::kDeviceA, uuid(100))},
                                 {second_, testing::writers_all(testing::kDeviceA, uuid(101))}},
                                2);
  }

  // Copies the header from the event itself, so the two agree until a test changes one of them.
  // The asset references keep the order of the task's shared assets. The initialiser is
  // positional, and its last four values are all numbers, so their order matters.
  static TaskSyncV2OperationHeader header_of(const TaskSyncV2Event& e) {
    std::vector<std::string> refs;
    for (const auto& d : e.payload.task.shared_assets) refs.push_back(d.asset_id);
    return {e.project, e.op_id, e.actor_device, e.op_class, refs, e.actor_seq, e.generation, e.key_epoch, e.schema};
  }

  // Works only for a valid snapshot: the state hash and the asset references are computed from it
  // and read without a check. Tests that need a mismatch build this header first and then alter a
  // copy.
  static TaskSyncV2SnapshotHeader header_of(const TaskSyncV2Snapshot& s) {
    return {s.project,
            std::string(testing::kDeviceA),
            *hash_canonical_state(s),
            *collect_snapshot_asset_refs(s),
            s.high_water,
            s.membership_generation,
            s.key_epoch,
            s.schema};
  }
};

TEST_F(ClosedSchemaTest, ValidFixtureIsAcceptedInEveryKind) {
  auto event_text = canonical_event_bytes(create_);
  ASSERT_TRUE(event_text.has_value()) << event_text.error();
  // Even a task with a short title takes this much, because every versioned field is spelled out
  // with its version, its writer and its place among the changed fields.
  EXPECT_GE(event_text->size(), 2680U);
  auto event = parse_operation_plaintext(*event_text, header_of(create_));
  ASSERT_TRUE(event.has_value()) << event.error();
  // The round trip must give back every field, not merely parse.
  EXPECT_EQ(*event, create_);

  const TaskSyncV2Snapshot snapshot = two_tasks();
  auto state_text = canonical_state_bytes(snapshot);
  ASSERT_TRUE(state_text.has_value());
  auto state = parse_snapshot_plaintext(*state_text, header_of(snapshot));
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->size(), 2U);

  const TaskSyncV2AssetManifest manifest = testing::manifest_fixture();
  auto manifest_text = check_asset_manifest(manifest);
  ASSERT_TRUE(manifest_text.has_value());
  // Canonical text sorts its keys, so "chunks" comes first although v is the first member set in
  // the fixture.
  EXPECT_EQ(manifest_text->substr(0, 10), R"({"chunks":)");
}

// Each entry breaks one rule of an event that is otherwise valid, and all must give the same error
// text, so the label printed on failure is what tells them apart.
TEST_F(ClosedSchemaTest, EachSingleMutationOfTheEventIsRefused) {
  using Mutation = std::function<void(TaskSyncV2Event&)>;
  // One byte more than 8 KiB. It is captured by reference, so it has to outlive the table of
  // mutations.
  const std::string big(8193, 't');
  const std::pair<std::string_view, Mutation> mutations[] = {
      {"v 1", [](auto& e) { e.v = 1; }},
      {"kind", [](auto& e) { e.kind = "Event"; }},
      {"schema 3", [](auto& e) { e.schema = 3; }},
      {"generation 0", [](auto& e) { e.generation = 0; }},
      {"actor_seq 2^53", [](auto& e) { e.actor_seq = 9007199254740992ULL; }},
      {"class case", [](auto& e) { e.op_class = "Task.create"; }},
      {"class space", [](auto& e) { e.op_class = "task.create "; }},
      {"op_id upper", [](auto& e) { e.op_id = "00000000-0000-4000-8000-00000000006A"; }},
      {"op_id no hyphens", [](auto& e) { e.op_id = "00000000000040008000000000000064"; }},
      {"task id", [](auto& e) { e.payload.task.id = "task-1"; }},
      {"generation 2 create", [](auto& e) { e.payload.task.generation = 2; }},
      {"title 8193 bytes", [&](auto& e) { e.payload.task.title = big; }},
      {"title 9000 bytes in 3000 characters",
       [](auto& e) {
         // The euro sign takes three bytes in UTF-8, so 3000 of them make 9000 bytes. A limit
         // counted in characters would let this title through; the refusal shows that bytes are
         // counted.
         std::string title;
         for (int i = 0; i < 3000; ++i) title += "\xE2\x82\xAC";
         e.payload.task.title = title;
       }},
      {"empty position", [](auto& e) { e.payload.task.position.clear(); }},
      {"position 129", [](auto& e) { e.payload.task.position = std::string(129, 'p'); }},
      {"status Todo", [](auto& e) { e.payload.task.status = "Todo"; }},
      {"status archived", [](auto& e) { e.payload.task.status = "archived"; }},
      {"percent 101", [](auto& e) { e.payload.task.completion_percent = 101; }},
      {"parent upper", [](auto& e) { e.payload.task.parent_task_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }},
      {"owner not uuid", [](auto& e) { e.payload.task.owner_membership_id = "someone"; }},
      {"completedAt 2^53", [](auto& e) { e.payload.task.completed_at = 9007199254740992ULL; }},
      {"asset twice",
       [](auto& e) {
         // Both entries are well formed and of the right epoch, so the repeated id is the only
         // thing wrong.
         e.payload.task.shared_assets = {{testing::asset_id("a"), 1}, {testing::asset_id("a"), 1}};
       }},
      {"asset of other epoch",
       [](auto& e) {
         // The event's own key epoch is 1, and a task may not refer to an asset of epoch 2.
         e.payload.task.shared_assets = {{testing::asset_id("a"), 2}};
       }},
      {"asset id padded",
       [](auto& e) {
         // Digests are written without padding, so a trailing "=" makes a second spelling of the
         // same value, which is refused.
         e.payload.task.shared_assets = {{testing::asset_id("a") + "=", 1}};
       }},
      {"fieldVersions id", [](auto& e) { e.payload.task.field_versions["id"] = 1; }},
      {"version without writer", [](auto& e) { e.payload.field_writers.erase("spec"); }},
      {"writer without version", [](auto& e) { e.payload.task.field_versions["spec"] = 0; }},
      {"writer of another device",
       [](auto& e) { e.payload.field_writers["title"].actor_device = std::string(testing::kDeviceB); }},
      {"writer of another operation", [](auto& e) { e.payload.field_writers["title"].op_id = uuid(555); }},
      {"changed field missing", [](auto& e) { e.payload.changed_fields.pop_back(); }},
      {"changed fields out of order",
       [](auto& e) { std::swap(e.payload.changed_fields[0], e.payload.changed_fields[1]); }},
      {"create with previous generation", [](auto& e) { e.payload.previous_generation = 1; }},
      {"create of a tombstone", [](auto& e) { e.payload.task.tombstone = true; }},
  };
  // Shows that the unchanged event is accepted; without this, the refusals below could have a
  // cause other than the mutation.
  ASSERT_TRUE(canonical_event_bytes(create_).has_value());
  for (const auto& [what, mutate] : mutations) {
    // Mutates a copy, so that changes do not pile up from one entry to the next.
    TaskSyncV2Event event = create_;
    mutate(event);
    EXPECT_EQ(canonical_event_bytes(event).error(), kClosedSchemaError) << what;
  }
}

TEST_F(ClosedSchemaTest, PlaintextsThatAreNotTheirOwnCanonicalTextAreRefused) {
  const std::string text = *canonical_event_bytes(create_);
  const TaskSyncV2OperationHeader header = header_of(create_);
  // Replaces the first match only. If the pattern is absent, find returns npos and replace throws
  // std::out_of_range, so a case cannot quietly test the unchanged text.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // Several of these decode to the same values as the original, such as the added space, the
  // escaped F and 1.0 for 1, so comparing decoded values would not catch them. The pattern with
  // op_id before a closing brace matches a writer record, since the event's own op_id is followed
  // by its payload; the unknown key x therefore lands deep inside. The last entry is one byte over
  // the 196568-byte limit.
  const std::string cases[] = {
      replaced(R"("kind":)", R"("kind": )"),
      replaced(R"("First")", R"("\u0046irst")"),
      replaced(R"("actor_seq":1)", R"("actor_seq":1.0)"),
      replaced(R"({"actor_device")", R"({"v":2,"actor_device")"),
      replaced(R"("op_id":")" + uuid(100) + R"("})", R"("op_id":")" + uuid(100) + R"(","x":1})"),
      replaced(R"("First")", "\"\xFF\""),
      text + " ",
      text.substr(0, text.size() - 1),
      std::string(196569, ' '),
  };
  for (const std::string& plaintext : cases) {
    EXPECT_EQ(parse_operation_plaintext(plaintext, header).error(), kClosedSchemaError) << plaintext.substr(0, 80);
  }
  // The text is untouched and valid here. Only the header's sequence number differs, which shows
  // that the plaintext is checked against its header as well as on its own.
  TaskSyncV2OperationHeader other = header;
  other.actor_seq = 2;
  EXPECT_EQ(parse_operation_plaintext(text, other).error(), kClosedSchemaError);
}

// The closed schema is a set of keys: a plaintext that is its own canonical
// text but gives a record as the array of its values (the task of an
// operation, the operation itself, a task of a snapshot) is refused.
TEST_F(ClosedSchemaTest, RecordsGivenAsArraysOfTheirValuesAreRefused) {
  // Drops the keys and keeps the values in the record's order, the shape that a decoder reading
  // members by position would accept.
  const auto as_values = [](const json::Value& record) {
    json::Array values;
    for (const auto& [key, value] : *record.as_object()) values.push_back(value);
    return json::Value(std::move(values));
  };
  // Rewrites the altered value as canonical text, so that the refusal comes from the array shape
  // and not from spacing or key order.
  const auto canonical = [](const json::Value& value) {
    return *remote_core::canonical_json_text(value, remote_core::NumberPolicy::kSafeUnsigned);
  };
  json::Value task_as_values = json::encode(create_);
  // Replaces only the task inside the payload; the envelope around it remains a proper record.
  task_as_values.as_object()->find("payload")->as_object()->insert_or_assign("task",
                                                                             as_values(json::encode(create_.payload.task)));
  for (const json::Value& event : {task_as_values, as_values(json::encode(create_))}) {
    EXPECT_EQ(parse_operation_plaintext(canonical(event), header_of(create_)).error(), kClosedSchemaError)
        << canonical(event).substr(0, 80);
  }

  const TaskSyncV2Snapshot snapshot = two_tasks();
  json::Value state_task_as_values = json::encode(snapshot);
  json::Array& tasks = *state_task_as_values.as_object()->find("tasks")->as_array();
  // The second task stays a record, so one wrong element is enough to refuse the snapshot.
  tasks[0] = as_values(tasks[0]);
  EXPECT_EQ(parse_snapshot_plaintext(canonical(state_task_as_values), header_of(snapshot)).error(),
            kClosedSchemaError);
}

TEST_F(ClosedSchemaTest, SnapshotRulesAndHeaderAgreement) {
  const TaskSyncV2Snapshot valid = two_tasks();
  using Mutation = std::function<void(TaskSyncV2Snapshot&)>;
  // Swapping the two tasks and repeating the first show together that ids must rise strictly:
  // neither a descending pair nor an equal one passes.
  const std::pair<std::string_view, Mutation> mutations[] = {
      {"kind case", [](auto& s) { s.kind = "Snapshot"; }},
      {"high_water 2^53", [](auto& s) { s.high_water = 9007199254740992ULL; }},
      {"generation 0", [](auto& s) { s.membership_generation = 0; }},
      {"key epoch 0", [](auto& s) { s.key_epoch = 0; }},
      {"descending ids", [](auto& s) { std::swap(s.tasks[0], s.tasks[1]); }},
      {"one id twice", [](auto& s) { s.tasks[1] = s.tasks[0]; }},
      {"version without writer", [](auto& s) { s.tasks[0].field_writers.erase("title"); }},
  };
  for (const auto& [what, mutate] : mutations) {
    TaskSyncV2Snapshot snapshot = valid;
    mutate(snapshot);
    EXPECT_EQ(canonical_state_bytes(snapshot).error(), kClosedSchemaError) << what;
  }
  // The same asset on two tasks is valid for each task and for building the state. It is refused
  // only when the references of the whole snapshot are collected, so that step must not be skipped
  // on the strength of the first.
  TaskSyncV2Snapshot shared_asset = valid;
  shared_asset.tasks[0].task.shared_assets = {{testing::asset_id("a"), 1}};
  shared_asset.tasks[1].task.shared_assets = {{testing::asset_id("a"), 1}};
  EXPECT_TRUE(build_board_state(shared_asset).has_value());
  EXPECT_EQ(collect_snapshot_asset_refs(shared_asset).error(), kClosedSchemaError);

  const std::string text = *canonical_state_bytes(valid);
  const TaskSyncV2SnapshotHeader header = header_of(valid);
  EXPECT_TRUE(parse_snapshot_plaintext(text, header).has_value());
  // Each change leaves a well-formed header that no longer describes the snapshot: its high-water
  // mark is 2, its generation 1, and it refers to no assets.
  const std::function<void(TaskSyncV2SnapshotHeader&)> header_changes[] = {
      [](auto& h) { h.high_water = 3; },
      [](auto& h) { h.membership_generation = 2; },
      [](auto& h) { h.state_hash = testing::asset_id("other"); },
      [](auto& h) { h.asset_refs = {testing::asset_id("a")}; },
  };
  for (const auto& change : header_changes) {
    TaskSyncV2SnapshotHeader other = header;
    change(other);
    EXPECT_EQ(parse_snapshot_plaintext(text, other).error(), kClosedSchemaError);
  }
  // A space after the first colon leaves valid JSON with the same values, and the plaintext is
  // still refused because it is no longer its own canonical text.
  std::string spaced = text;
  spaced.insert(spaced.find(':') + 1, " ");
  EXPECT_EQ(parse_snapshot_plaintext(spaced, header).error(), kClosedSchemaError);
}

TEST_F(ClosedSchemaTest, ManifestAndReferenceListRules) {
  using Mutation = std::function<void(TaskSyncV2AssetManifest&)>;
  // The length cases are one past 1024 and 512 bytes. The ordinals 1 and 2 are consecutive but do
  // not start at 0, and the digest uses "+" and "/", which the URL-safe alphabet replaces.
  const std::pair<std::string_view, Mutation> mutations[] = {
      {"kind", [](auto& m) { m.kind = "Asset"; }},
      {"content kind Image", [](auto& m) { m.content_kind = "Image"; }},
      {"content kind file", [](auto& m) { m.content_kind = "file"; }},
      {"filename 1025", [](auto& m) { m.filename = std::string(1025, 'f'); }},
      {"mime 513", [](auto& m) { m.mime_type = std::string(513, 'm'); }},
      {"key epoch 0", [](auto& m) { m.key_epoch = 0; }},
      {"key epoch 2^53", [](auto& m) { m.key_epoch = 9007199254740992ULL; }},
      {"ordinals 1, 2", [](auto& m) { m.chunks[0].ordinal = 1, m.chunks[1].ordinal = 2; }},
      {"digest standard alphabet", [](auto& m) { m.content_sha256 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"; }},
      {"source id", [](auto& m) { m.source_id = "nope"; }},
  };
  for (const auto& [what, mutate] : mutations) {
    TaskSyncV2AssetManifest manifest = testing::manifest_fixture();
    mutate(manifest);
    EXPECT_EQ(check_asset_manifest(manifest).error(), kClosedSchemaError) << what;
  }
  // The accepted side of the limits: a name of exactly 1024 bytes passes, and so does an empty
  // chunk list, even though the stated content length is still 7.
  TaskSyncV2AssetManifest edges = testing::manifest_fixture();
  edges.filename = std::string(1024, 'f');
  edges.chunks.clear();
  EXPECT_TRUE(check_asset_manifest(edges).has_value());

  std::vector<std::string> ids;
  for (int i = 0; i < 257; ++i) ids.push_back(testing::asset_id(std::to_string(i)));
  // Digests come out in no useful order. Without sorting, the list would be refused for its order
  // and the count of 257 would go untested.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(check_asset_reference_list(ids).error(), kClosedSchemaError);
  // Removing the last id keeps the rest sorted and leaves 256, the largest accepted count.
  ids.pop_back();
  EXPECT_TRUE(check_asset_reference_list(ids).has_value());
  // The count is now within the limit, so the swapped pair is the only reason for refusal.
  std::swap(ids[0], ids[1]);
  EXPECT_EQ(check_asset_reference_list(ids).error(), kClosedSchemaError);
  EXPECT_TRUE(check_asset_reference_list({}).has_value());
}

}  // namespace
}  // namespace qz::remote
