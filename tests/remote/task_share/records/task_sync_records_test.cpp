// The closed records read their two forms exactly and refuse everything else
// with the JSON library's errors; writing and reading back gives the record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/records/board_snapshot.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {
namespace {

using ::testing::HasSubstr;

// Adds one asset to the shared fixture so that the round trips also cover a non-empty asset list.
TaskSyncV2Projection fixture_task() {
  TaskSyncV2Projection task = testing::created_task(testing::uuid(1), "a0", "Write the report");
  task.shared_assets = {{testing::asset_id("x"), 1}};
  return task;
}

// Folds success and failure into one string: "read" means the value decoded, and anything else is
// the decoder's message. That lets a test compare exact errors or simply check that the value was
// refused.
std::string projection_error(const json::Value& value) {
  auto read = json::decode<TaskSyncV2Projection>(value);
  return read.has_value() ? std::string("read") : read.error().message();
}

// Starts from a valid encoded task and overwrites one key, so a refusal can come only from that
// key's new value.
json::Value projection_with(std::string_view key, json::Value replacement) {
  json::Value value = json::encode(fixture_task());
  value.as_object()->insert_or_assign(std::string(key), std::move(replacement));
  return value;
}

// Writes one task and reads it back from its object form, from the same keys in reverse order, and
// from a plain array of its values. All three must equal the starting task.
TEST(TaskProjectionRecord, ObjectAndArrayFormsReadAsOneRecord) {
  const TaskSyncV2Projection task = fixture_task();
  const json::Value written = json::encode(task);
  ASSERT_EQ(written.as_object()->size(), 20U);
  // An absent completion time is written as an explicit null, which keeps the object at 20 keys
  // and gives the array form an element for that position.
  EXPECT_TRUE(written.find("completedAt")->is_null());
  // Key order matters because the array form below is made by walking this object; a changed order
  // would move values to other positions.
  EXPECT_EQ(written.as_object()->begin()->first, "id");
  EXPECT_EQ(json::decode<TaskSyncV2Projection>(written), task);

  json::Object reversed;
  for (auto it = written.as_object()->entries().rbegin(); it != written.as_object()->entries().rend(); ++it) {
    reversed.insert_or_assign(it->first, it->second);
  }
  // Leaving the key out reads the same as null, so this still equals the task although only 19
  // keys remain.
  reversed.erase("completedAt");
  EXPECT_EQ(json::decode<TaskSyncV2Projection>(json::Value(reversed)), task);

  // The array form has no keys, so each value is matched to its field by position alone.
  json::Array positional;
  for (const auto& [key, value] : *written.as_object()) positional.push_back(value);
  EXPECT_EQ(json::decode<TaskSyncV2Projection>(json::Value(positional)), task);
  positional.pop_back();
  EXPECT_EQ(projection_error(json::Value(positional)),
            "invalid length 19, expected struct TaskSyncV2Projection with 20 elements");
  // The array was just cut to 19 elements. The first push brings it back to 20 and the second
  // makes 21, so it is the surplus element that is refused here.
  positional.push_back(false);
  positional.push_back(false);
  EXPECT_NE(projection_error(json::Value(positional)), "read");
}

TEST(TaskProjectionRecord, RefusesOtherKeysKindsAndNumbers) {
  json::Value missing = json::encode(fixture_task());
  missing.as_object()->erase("details");
  EXPECT_EQ(projection_error(missing), "missing field `details`");
  // With details, title and tombstone all gone, the error names title alone: one missing field is
  // reported, not a list.
  missing.as_object()->erase("title");
  missing.as_object()->erase("tombstone");
  EXPECT_EQ(projection_error(missing), "missing field `title`");

  json::Value unknown = json::encode(fixture_task());
  // Keys match by exact case, so "Title" is an unknown key and not a second spelling of title. The
  // error also lists the accepted names.
  unknown.as_object()->insert_or_assign("Title", "x");
  EXPECT_THAT(projection_error(unknown), HasSubstr("unknown field `Title`"));
  EXPECT_THAT(projection_error(unknown), HasSubstr("`fieldVersions`, `tombstone`"));

  struct Case {
    std::string_view key;
    std::string_view json_value;
  };
  // A generation is an unsigned 64-bit whole number written as plain digits. 1.0 and 1e3 are
  // refused although their values are whole, and 18446744073709551616 is one past the maximum.
  // Null does not stand for an empty value in details or fieldVersions, and 0 does not stand for
  // false.
  const Case refused[] = {{"generation", "-1"},    {"generation", "1.0"},  {"generation", "1e3"},
                          {"generation", "\"1\""}, {"generation", "null"}, {"generation", "18446744073709551616"},
                          {"details", "null"},     {"needsAction", "0"},   {"fieldVersions", "null"}};
  for (const Case& c : refused) {
    EXPECT_NE(projection_error(projection_with(c.key, *json::parse(c.json_value))), "read") << c.key << c.json_value;
  }
  // The largest unsigned 64-bit value still reads, which pins the upper bound from the accepted
  // side.
  EXPECT_EQ(projection_error(projection_with("generation", *json::parse("18446744073709551615"))), "read");
}

TEST(TaskProjectionRecord, TextReadingRefusesRepeatedRecordKeysButNotRepeatedVersions) {
  // Repeats are spliced into the text because insert_or_assign on an object replaces an existing
  // key, so an object built that way could not carry one.
  const std::string text = json::encode_text(fixture_task());
  std::string repeated_status = text;
  repeated_status.insert(repeated_status.find("\"position\""), R"("status":"done",)");
  auto read = json::decode_text<TaskSyncV2Projection>(repeated_status);
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error().message(), HasSubstr("duplicate field `status`"));

  std::string repeated_version = text;
  // Searching for the key together with its value 1 finds the entry inside fieldVersions, since
  // the record's own completedAt is null and its own title is a string. The order of the two
  // splices matters little, because "title":7 does not match the second search.
  repeated_version.insert(repeated_version.find("\"completedAt\":1"), R"("title":7,)");
  repeated_version.insert(repeated_version.find("\"title\":1"), R"("title":5,)");
  auto later = json::decode_text<TaskSyncV2Projection>(repeated_version);
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_EQ(later->field_versions.at("title"), 1U);  // the last of 7, 5, 1
}

// Covers the event and the payload nested in it: each reads from an object or an array, and each
// has its own rule about which fields may be left out.
TEST(OperationRecords, PayloadAndEventForms) {
  const TaskSyncV2Event event = testing::create_event(fixture_task(), testing::kDeviceA, testing::uuid(100));
  json::Value written = json::encode(event);
  EXPECT_EQ(json::decode<TaskSyncV2Event>(written), event);
  const json::Value& payload = *written.find("payload");
  EXPECT_EQ(payload.as_object()->size(), 3U);  // no previous_generation written
  json::Value with_null = payload;
  // A null previous_generation reads the same as a missing one, so a writer may use either form.
  with_null.as_object()->insert_or_assign("previous_generation", nullptr);
  EXPECT_EQ(json::decode<TaskSyncV2EventPayload>(with_null), event.payload);

  json::Array three;
  for (const auto& [key, value] : *payload.as_object()) three.push_back(value);
  // Three elements are enough for the array form, unlike the task record, because the optional
  // previous_generation may be left off.
  EXPECT_EQ(json::decode<TaskSyncV2EventPayload>(json::Value(three)), event.payload);
  json::Array five = three;
  five.push_back(1);
  five.push_back(1);
  EXPECT_FALSE(json::decode<TaskSyncV2EventPayload>(json::Value(five)).has_value());

  json::Array event_array;
  for (const auto& [key, value] : *written.as_object()) event_array.push_back(value);
  EXPECT_EQ(json::decode<TaskSyncV2Event>(json::Value(event_array)), event);
  // The event has no such optional tail: taking one of its 11 elements away is an error that gives
  // both lengths.
  event_array.pop_back();
  EXPECT_EQ(json::decode<TaskSyncV2Event>(json::Value(event_array)).error().message(),
            "invalid length 10, expected struct TaskSyncV2Event with 11 elements");

  json::Value twelfth = written;
  twelfth.as_object()->insert_or_assign("extra", 1);
  EXPECT_THAT(json::decode<TaskSyncV2Event>(twelfth).error().message(), HasSubstr("unknown field `extra`"));
  json::Value no_schema = written;
  no_schema.as_object()->erase("schema");
  EXPECT_EQ(json::decode<TaskSyncV2Event>(no_schema).error().message(), "missing field `schema`");
  // The version must be a plain integer in range. 2.0 and 2e0 are refused although they equal 2,
  // and so are quoted digits and null.
  for (std::string_view v : {"2.0", "2e0", "256", "-1", "\"2\"", "null"}) {
    json::Value bad = written;
    bad.as_object()->insert_or_assign("v", *json::parse(v));
    EXPECT_FALSE(json::decode<TaskSyncV2Event>(bad).has_value()) << v;
  }
  json::Value null_writers = written;
  // An empty set of writers has to be written as such; null is not accepted in its place.
  null_writers.as_object()->find("payload")->as_object()->insert_or_assign("field_writers", nullptr);
  EXPECT_FALSE(json::decode<TaskSyncV2Event>(null_writers).has_value());
}

// The snapshot refuses the camel-case keyEpoch and the manifest refuses the snake-case key_epoch,
// so giving both records one key style would break reading one of them.
TEST(BoardRecords, SnapshotAndManifestKeepTheirOwnKeyStyles) {
  json::Value snapshot = json::encode(testing::snapshot_of({}));
  EXPECT_EQ(json::decode<TaskSyncV2Snapshot>(snapshot), testing::snapshot_of({}));
  json::Value camel = snapshot;
  camel.as_object()->insert_or_assign("keyEpoch", 1);
  EXPECT_THAT(json::decode<TaskSyncV2Snapshot>(camel).error().message(), HasSubstr("unknown field `keyEpoch`"));
  json::Array positional;
  for (const auto& [key, value] : *snapshot.as_object()) positional.push_back(value);
  // Dropping one of the snapshot's 8 positional values must fail by length and not fill in a
  // default.
  positional.pop_back();
  EXPECT_EQ(json::decode<TaskSyncV2Snapshot>(json::Value(positional)).error().message(),
            "invalid length 7, expected struct TaskSyncV2Snapshot with 8 elements");

  json::Value manifest = json::encode(testing::manifest_fixture());
  EXPECT_EQ(json::decode<TaskSyncV2AssetManifest>(manifest), testing::manifest_fixture());
  manifest.as_object()->insert_or_assign("key_epoch", 1);
  EXPECT_THAT(json::decode<TaskSyncV2AssetManifest>(manifest).error().message(),
              HasSubstr("unknown field `key_epoch`"));
}

}  // namespace
}  // namespace qz::remote
