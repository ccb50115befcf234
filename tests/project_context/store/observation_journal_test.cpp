/*
 * Checks the observation journal, a file with one encoded record per line that is appended to,
 * read back and cut down to a size limit. The tests make records with small helpers, append them
 * or write raw bytes to the file, then compare the ids that load and the lines that remain.
 * Compaction keeps the newest records and counts the ones it drops, while blank or broken lines go
 * without being counted. Appends and compactions may run at the same time on one journal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log/capture_logs.hpp"
#include "project_context/store/observation_journal.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the raw lines without decoding them, so blank and broken lines count here although loading
// skips them. A missing file gives no lines.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

AgentObservation observation(std::string id, std::string text = "t") {
  AgentObservation record;
  record.id = std::move(id);
  record.project_key = "p";
  record.workspace_key = "w";
  record.claim.claim_text = std::move(text);
  return record;
}

std::vector<std::string> ids_of(const std::vector<AgentObservation>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

// The added byte is the newline that ends the line in the file, which counts towards the size
// limit.
std::size_t line_size(const AgentObservation& record) { return encode_journal_line(record)->size() + 1; }

// Appends racing compactions lose no record: what survives is always an
// unbroken run of the newest records, ending with the last one appended (an
// append landing between a compaction's read and its rename would leave a gap).
TEST(ObservationJournalTest, AppendsDuringCompactionAreKept) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  constexpr int kRecords = 300;
  // Ids run from o-1000 to o-1299, all of the same length, so the lines are equally long and the
  // limit holds exactly 12 of them.
  const std::size_t limit = 12 * line_size(observation("o-1000"));
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_TRUE(append_observation(journal, observation("o-" + std::to_string(1000 + i))).has_value());
    }
  });
  const auto expect_unbroken = [&] {
    // An early pass may find no journal or a single record; the loop then compares nothing.
    // Otherwise the number after "o-" must rise by exactly 1, so o-1007 followed by o-1009 would
    // show a lost record.
    const auto ids = ids_of(load_journal_observations(journal));
    for (std::size_t i = 1; i < ids.size(); ++i) {
      EXPECT_EQ(std::stoi(ids[i].substr(2)), std::stoi(ids[i - 1].substr(2)) + 1) << ids[i];
    }
  };
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(compact_observation_journal(journal, limit).has_value());
    expect_unbroken();
  }
  // Joining first makes sure that o-1299 has been appended before the last checks look for it.
  writer.join();
  expect_unbroken();
  EXPECT_EQ(ids_of(load_journal_observations(journal)).back(), "o-" + std::to_string(1000 + kRecords - 1));
}

// The run of kept records is the newest one that fits, never an older record
// after a newer one that did not; a newest record larger than the limit is
// kept alone rather than lost.
TEST(ObservationJournalTest, CompactionKeepsTheNewestUnbrokenRun) {
  const auto short_a = observation("a");
  // Its line is 199 bytes longer than a short one, far more than the 10 spare bytes some of the
  // cases leave.
  const auto long_b = observation("b", std::string(200, 'x'));
  const auto short_c = observation("c");
  // The limits are built from one short line. At 2 * s - 1 two short records miss fitting by one
  // byte, so the older one goes; at s + 10 the long record does not fit even alone, and is kept as
  // the newest.
  const std::size_t s = line_size(short_a);
  const struct {
    std::vector<AgentObservation> records;
    std::uint64_t limit;
    std::vector<std::string> kept;
    std::uint64_t dropped;
    bool oversized;
  } cases[] = {
      {{short_a, long_b, short_c}, s + 10, {"c"}, 2, false},
      {{short_a, short_c}, 2 * s - 1, {"c"}, 1, false},
      {{short_a, long_b}, s + 10, {"b"}, 1, true},
      {{short_a, short_c}, s, {"c"}, 1, false},  // the line with its end makes exactly the limit
  };
  for (const auto& c : cases) {
    testing::ScopedTempDir dir;
    const auto journal = dir.path() / "observations.jsonl";
    for (const auto& record : c.records) ASSERT_TRUE(append_observation(journal, record).has_value());
    // Capturing starts after the appends, so the messages come from the compaction and the load.
    CaptureLogs logs(Level::kDebug);
    auto dropped = compact_observation_journal(journal, c.limit);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().display();
    EXPECT_EQ(*dropped, c.dropped);
    EXPECT_EQ(ids_of(load_journal_observations(journal)), c.kept);
    EXPECT_EQ(logs.contains(Level::kDebug, "kept one oversized record to avoid data loss"), c.oversized);
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      leftovers.push_back(entry.path().filename().string());
    }
    // Compaction must leave nothing but the journal in the directory, no temporary file from the
    // rewrite.
    EXPECT_THAT(leftovers, ElementsAre("observations.jsonl"));
  }
}

TEST(ObservationJournalTest, CompactionOnlyAboveTheLimit) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  // A missing journal is no error: nothing is dropped and no file is created.
  EXPECT_EQ(*compact_observation_journal(journal, 10), 0u);
  EXPECT_FALSE(std::filesystem::exists(journal));
  const std::string line = *encode_journal_line(observation("a"));
  // One good record, an empty line, a line of spaces and a line that does not decode. The
  // temporary stream closes at the end of the statement, so the size read next covers everything
  // written.
  std::ofstream(journal) << line << "\n\n   \n{broken}\n";
  const auto size = std::filesystem::file_size(journal);
  // A size equal to the limit is not over it, so even the lines that could go stay as they are.
  EXPECT_EQ(*compact_observation_journal(journal, size), 0u);
  EXPECT_EQ(std::filesystem::file_size(journal), size);
  // Over the limit: rewritten without the blank and broken lines, none dropped.
  EXPECT_EQ(*compact_observation_journal(journal, size - 1), 0u);
  EXPECT_THAT(lines_of(journal), ElementsAre(line));
}

// A journal that cannot be read is left alone.
TEST(ObservationJournalTest, UnreadableJournalIsNotCompacted) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  // The bytes 0xff and 0xfe never occur in valid UTF-8. They spoil the whole read, not just their
  // line: the good record before them does not load either.
  std::ofstream(journal) << *encode_journal_line(observation("a")) << "\n\xff\xfe\n";
  // The limit of 1 puts the journal over its size, so compaction has to read it and fails there,
  // before anything is rewritten.
  EXPECT_FALSE(compact_observation_journal(journal, 1).has_value());
  EXPECT_EQ(lines_of(journal).size(), 2u);
  EXPECT_THAT(load_journal_observations(journal), ElementsAre());
}

TEST(ObservationJournalTest, LoadingAcceptsLineEndsAndSkipsWhatDoesNotRead) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  const std::string a = *encode_journal_line(observation("a"));
  const std::string b = *encode_journal_line(observation("b"));
  // Binary mode keeps the written line ends as they are. The first line ends in a carriage return
  // and still loads, the blank one is passed over, "tail" after a complete record makes that line
  // unreadable, and the last line loads without a newline.
  std::ofstream(journal, std::ios::binary) << a << "\r\n \t\n" << a << " tail\n" << b;
  CaptureLogs logs(Level::kDebug);
  EXPECT_EQ(ids_of(load_journal_observations(journal)), (std::vector<std::string>{"a", "b"}));
  // The single message is for the line with the tail; the blank line is skipped silently.
  EXPECT_EQ(logs.messages().size(), 1u);
  EXPECT_TRUE(logs.contains(Level::kDebug, "skipping unparseable observation journal line: "));
  EXPECT_THAT(load_journal_observations(dir.path() / "missing.jsonl"), ElementsAre());
}

TEST(ObservationJournalTest, SecretsAreStoredRedacted) {
  testing::ScopedTempDir dir;
  // The "nested" directory does not exist yet, so the append has to create it.
  const auto journal = dir.path() / "nested" / "observations.jsonl";
  auto record = observation("a", "use password=hunter2 here");
  record.claim.scope.paths = {"token=abcdef123456"};
  EvidenceRef evidence;
  evidence.source_uri = "https://u:pw@host/?token=abcdef123456";
  record.claim.evidence_refs.push_back(evidence);
  ASSERT_TRUE(append_observation(journal, record).has_value());
  // Redaction works on what is written; the caller's record keeps its text.
  EXPECT_EQ(record.claim.claim_text, "use password=hunter2 here");
  const auto check = [&] {
    const auto lines = lines_of(journal);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], Not(HasSubstr("hunter2")));
    EXPECT_THAT(lines[0], Not(HasSubstr("abcdef123456")));
    EXPECT_THAT(lines[0], HasSubstr("[REDACTED]"));
  };
  check();
  // This blank line alone takes 101 bytes, which puts the journal over the limit of 50 and forces
  // a rewrite. The second check then shows that the record is still redacted after being decoded
  // and encoded again.
  std::ofstream(journal, std::ios::app) << std::string(100, ' ') << "\n";
  ASSERT_TRUE(compact_observation_journal(journal, 50).has_value());
  check();
  // This call takes the directory, not the journal's path, and returns how many records it
  // appended. They land after "a" in the same observations.jsonl.
  EXPECT_EQ(append_observations(dir.path() / "nested", {observation("b"), observation("c")}), 2u);
  EXPECT_EQ(ids_of(load_journal_observations(journal)), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace qz::project_context
