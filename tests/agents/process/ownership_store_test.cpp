/*
 * Holds the on-disk form of ownership records to exact bytes, modes and error texts. Records get
 * into the store either through publish_ownership_record_file or as raw text, which allows
 * contents that publishing would not produce. Inspection sorts a file into known, unknown kind or
 * invalid, while reading turns everything but a known record into an error. Listing selects by
 * file name alone and also moves old temporaries away, so a listed path still has to be inspected.
 * Removal compares the whole record before it deletes.
 */
#include "agents/process/ownership_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "agents/process/ownership_test_support.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::agents {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using State = InspectedOwnershipRecord::State;

class OwnershipStoreTest : public ::testing::Test, protected qz::testing::OwnershipStoreFixture {
 protected:
  // Bypasses publication, so the text may be malformed. The folders are created first because
  // nothing may have been published yet, and a second call with the same id replaces the file.
  std::filesystem::path write_record_text(const std::string& record_id, const std::string& text) {
    EXPECT_THAT(create_ownership_directories(context), IsOk());
    auto path = context.records_dir / (record_id + ".json");
    qz::testing::write_file(path, text);
    return path;
  }
};

TEST_F(OwnershipStoreTest, PublishedRecordHasTheExactIndentedLayoutAndReadsBack) {
  auto record = qz::testing::sample_record(context.owner);
  // Fixed ids replace the random ones so that the whole file can be compared as one literal. Key
  // order, the two-space indent, the written null and the final newline are all part of the
  // format.
  record.owner = {"11111111-2222-4333-8444-555555555555", {7, "linux-start:b:9"}};
  record.record_id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  ASSERT_THAT(publish_ownership_record_file(context, record), IsOk());
  const auto path = context.records_dir / "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.json";
  EXPECT_EQ(qz::testing::read_text_file(path),
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"recordId\": \"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\n"
            "  \"owner\": {\n"
            "    \"instanceId\": \"11111111-2222-4333-8444-555555555555\",\n"
            "    \"process\": {\n"
            "      \"pid\": 7,\n"
            "      \"birthIdentity\": \"linux-start:b:9\"\n"
            "    }\n"
            "  },\n"
            "  \"child\": {\n"
            "    \"pid\": 4242,\n"
            "    \"birthIdentity\": \"linux-start:boot:1\"\n"
            "  },\n"
            "  \"kind\": \"claude_session\",\n"
            "  \"sessionId\": \"s-1\",\n"
            "  \"workspacePath\": null,\n"
            "  \"registeredAt\": \"2025-03-14T09:26:53.589793200+00:00\"\n"
            "}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the owner alone may
  // read and write the file, and enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(context.records_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_THAT(read_process_ownership_record(path), qz::testing::HasValue(record));

  // A second publication under the same id is refused and leaves nothing.
  EXPECT_THAT(publish_ownership_record_file(context, record),
              HasError("registration aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee no longer matches its persisted ownership record"));
  // The iterator also counts dot files, so a temporary left by the refused publication would make
  // this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(context.records_dir), {}), 1);
}

// The reading rules and every refusal of inspection, from file texts.
TEST_F(OwnershipStoreTest, InspectionFollowsTheReadingRules) {
  const std::string id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  // Builds a record that strays from the written layout in ways a reader must accept: the owner is
  // an array instead of an object, child.pid appears twice, `extra` is an unknown key, and
  // workspacePath is missing. With child_pid "9" the child holds pid 1 and then pid 9.
  auto text_with = [&](const std::string& schema, const std::string& kind, const std::string& child_pid,
                       const std::string& extra) {
    return "{\"schemaVersion\":" + schema + ",\"recordId\":\"" + id +
           "\",\"owner\":[\"o\",{\"pid\":7,\"birthIdentity\":\"b\"}],\"child\":{\"pid\":1,\"pid\":" + child_pid +
           ",\"birthIdentity\":\"c\",\"extra\":true},\"kind\":" + kind + extra + ",\"registeredAt\":\"t\"}";
  };
  const std::string path = (context.records_dir / (id + ".json")).string();
  // Schema versions 1 and 2 are read. 256 is there because it would become 0 if cut to eight bits
  // and then be reported as unsupported instead of newer. 2147483648 is one more than a signed
  // 32-bit pid can hold. An error text is given only for invalid cases.
  struct Case {
    std::string text;
    State state;
    std::string error;
  } cases[] = {
      {text_with("2", "\"claude_session\"", "9", ""), State::kKnown, ""},
      {text_with("1", "\"claude_session\"", "9", ",\"sessionId\":null"), State::kKnown, ""},
      {text_with("3", "\"claude_session\"", "9", ""), State::kInvalid,
       "process ownership record at " + path + " uses newer schema version 3"},
      {text_with("256", "\"claude_session\"", "9", ""), State::kInvalid,
       "process ownership record at " + path + " uses newer schema version 256"},
      {text_with("-1", "\"claude_session\"", "9", ""), State::kInvalid,
       "invalid process ownership record at " + path + ": schema version is missing or invalid"},
      {text_with("2.0", "\"claude_session\"", "9", ""), State::kInvalid,
       "invalid process ownership record at " + path + ": schema version is missing or invalid"},
      {text_with("\"2\"", "\"claude_session\"", "9", ""), State::kInvalid,
       "invalid process ownership record at " + path + ": schema version is missing or invalid"},
      {text_with("0", "\"claude_session\"", "9", ""), State::kInvalid,
       "invalid process ownership record at " + path + ": unsupported schema version 0"},
      {text_with("2", "\"claude_session\"", "0", ""), State::kInvalid, "invalid process id 0"},
      {text_with("2", "\"claude_session\"", "2147483648", ""), State::kInvalid, "invalid process id 2147483648"},
      {text_with("2", "\"future_kind\"", "9", ""), State::kUnknownKind, ""},
      {"[1,2]", State::kInvalid, "invalid process ownership record at " + path + ": schema version is missing or invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // All cases share one file name, because the record id in the text has to match it.
    write_record_text(id, c.text);
    auto inspected = inspect_process_ownership_record(path);
    EXPECT_EQ(inspected.state, c.state);
    if (c.state == State::kInvalid) {
      ASSERT_TRUE(inspected.error.has_value());
      EXPECT_EQ(inspected.error->display(), c.error);
    } else {
      EXPECT_EQ(inspected.record.child.pid, 9u);  // the later of two keys counts
      // A missing sessionId and an explicit null both read as no session.
      EXPECT_FALSE(inspected.record.session_id.has_value());
    }
  }
  write_record_text(id, text_with("2", "\"future_kind\"", "9", ""));
  auto unknown = inspect_process_ownership_record(path);
  EXPECT_EQ(unknown.unknown_kind, "future_kind");
  // An unknown kind still fills `kind` with a usable-looking value, while the original word is in
  // unknown_kind. Callers must therefore look at the state before they trust `kind`; reading,
  // below, refuses such a record outright.
  EXPECT_EQ(unknown.record.kind, OwnedProcessKind::kIntegratedTerminalGroup);
  EXPECT_THAT(read_process_ownership_record(path),
              HasError("invalid process ownership record at " + path +
                       ": unknown process kind `future_kind` written by a newer Quillarbor build"));
}

TEST_F(OwnershipStoreTest, NamesSizesAndFileTypesAreChecked) {
  auto record = qz::testing::sample_record(context.owner);
  // Upper-case hex is a UUID, but only under exactly its own name.
  record.record_id = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
  auto path = write_record_text(record.record_id, ownership_record_file_text(record));
  EXPECT_EQ(inspect_process_ownership_record(path).state, State::kKnown);
  auto renamed = context.records_dir / "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.json";
  // Only the case of the name changes, so the id is compared with the file name exactly and not as
  // a UUID value.
  std::filesystem::rename(path, renamed);
  EXPECT_EQ(inspect_process_ownership_record(renamed).error->display(),
            "invalid process ownership record at " + renamed.string() + ": record id does not match filename");
  // Removed, like the next file further down, so that the listing at the end finds just the folder
  // and the link.
  std::filesystem::remove(renamed);

  // 65536 bytes are read, 65537 refused before reading.
  record.record_id = ids::new_uuid_v4();
  std::string text = ownership_record_file_text(record);
  // Pads with blanks after the opening brace, where JSON allows them. A text of 500 bytes gets
  // 65036 of them and ends at exactly 65536.
  text.insert(1, std::string(65536 - text.size(), ' '));
  path = write_record_text(record.record_id, text);
  EXPECT_EQ(inspect_process_ownership_record(path).state, State::kKnown);
  // One more blank in front makes 65537 bytes of still valid JSON, so nothing but the size can be
  // the reason for the refusal.
  write_record_text(record.record_id, " " + text);
  EXPECT_EQ(inspect_process_ownership_record(path).error->display(),
            "invalid process ownership record at " + path.string() + ": record exceeds 65536 bytes");
  std::filesystem::remove(path);

  // A folder is listed (its name says record) but is no record; a link is refused too.
  const auto folder = context.records_dir / (ids::new_uuid_v4() + ".json");
  std::filesystem::create_directory(folder);
  const auto link = context.records_dir / (ids::new_uuid_v4() + ".json");
  std::filesystem::create_symlink(folder, link);
  // Neither name is listed: the first has nothing before the extension, the second has it in upper
  // case.
  qz::testing::write_file(context.records_dir / ".json", "{}");
  qz::testing::write_file(context.records_dir / (ids::new_uuid_v4() + ".JSON"), "{}");
  auto listed = list_ownership_records(context);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& entry : *listed) {
    EXPECT_EQ(inspect_process_ownership_record(entry).error->display(),
              "invalid process ownership record at " + entry.string() + ": record is not a regular file");
  }
  // The id is refused before it becomes part of a path, so the message names the folder and not a
  // file.
  EXPECT_THAT(ownership_record_path(context, "../x"),
              HasError("invalid process ownership record at " + context.records_dir.string() + ": unsafe record id ../x"));
}

TEST_F(OwnershipStoreTest, ListingQuarantinesOnlyTemporariesOfThreeHundredSeconds) {
  ASSERT_THAT(create_ownership_directories(context), IsOk());
  const auto young = context.records_dir / ".a.b.tmp";
  const auto old = context.records_dir / ".c.d.tmp";
  qz::testing::write_file(young, "x");
  qz::testing::write_file(old, "x");
  // Sets the access and modification times back by the given seconds, so the test need not wait
  // for a file to grow old.
  auto age = [](const std::filesystem::path& path, long seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  // 298 leaves about two seconds for the listing to run before this file would reach the limit as
  // well. The other file is already there at 300.
  age(young, 298);
  age(old, 300);
  ASSERT_THAT(list_ownership_records(context), IsOk());
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_FALSE(std::filesystem::exists(old));
  // A missing file could also have been deleted; finding it here under a new name shows that it
  // was moved.
  auto moved = std::filesystem::directory_iterator(context.quarantine_dir)->path().filename().string();
  EXPECT_TRUE(moved.starts_with("orphan-temp-")) << moved;
}

TEST_F(OwnershipStoreTest, RemovalDeletesOnlyTheExpectedRecord) {
  auto record = qz::testing::sample_record(context.owner);
  // Removing a record that was never published is a success with its own outcome, not an error.
  EXPECT_THAT(remove_process_ownership_record(context, record), qz::testing::HasValue(OwnershipReleaseOutcome::kAlreadyAbsent));
  ASSERT_THAT(publish_ownership_record_file(context, record), IsOk());
  auto other = record;
  // The id and so the file stay the same; a difference in one other field is enough to refuse the
  // removal.
  other.session_id = "another";
  EXPECT_THAT(remove_process_ownership_record(context, other),
              HasError("registration " + record.record_id + " no longer matches its persisted ownership record"));
  // kRemoved rather than kAlreadyAbsent shows that the refused call left the file in place.
  EXPECT_THAT(remove_process_ownership_record(context, record), qz::testing::HasValue(OwnershipReleaseOutcome::kRemoved));
}

}  // namespace
}  // namespace qz::agents
