#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "project_context/storage/observation_journal.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Appends racing compactions lose no record: what survives is always an
// unbroken run of the newest records, ending with the last one appended (an
// append landing between a compaction's read and its rename would leave a gap).
TEST(ObservationJournalTest, AppendsDuringCompactionAreKept) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  constexpr int kRecords = 400;
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(append_observation_record(journal, "record-" + std::to_string(1000 + i)));
  });
  const auto expect_unbroken = [&] {
    const auto lines = lines_of(journal);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].size() != 11) continue;  // a line being appended right now
      EXPECT_EQ(std::stoi(lines[i].substr(7)), std::stoi(lines[i - 1].substr(7)) + 1) << lines[i];
    }
  };
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(compact_observation_journal(journal, 2400).has_value());
    expect_unbroken();
  }
  writer.join();
  expect_unbroken();
  EXPECT_EQ(lines_of(journal).back(), "record-" + std::to_string(1000 + kRecords - 1));
}

TEST(ObservationJournalTest, CompactionKeepsTheNewestWholeRecords) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  for (const char* record : {"aaaa", "bbbb", "cccc", "dddd"}) ASSERT_TRUE(append_observation_record(journal, record));
  auto compacted = compact_observation_journal(journal, 11);
  ASSERT_TRUE(compacted.has_value());
  EXPECT_TRUE(compacted->rewritten);
  EXPECT_EQ(lines_of(journal), (std::vector<std::string>{"cccc", "dddd"}));
  // One record larger than the limit is kept rather than lost.
  ASSERT_TRUE(append_observation_record(journal, std::string(50, 'e')));
  ASSERT_TRUE(compact_observation_journal(journal, 10).has_value());
  EXPECT_EQ(lines_of(journal), (std::vector<std::string>{std::string(50, 'e')}));
}

// A journal that cannot be read is left alone.
TEST(ObservationJournalTest, UnreadableJournalIsNotCompacted) {
  testing::ScopedTempDir dir;
  const auto journal = dir.path() / "observations.jsonl";
  std::filesystem::create_directories(journal / "inside");
  EXPECT_FALSE(compact_observation_journal(journal, 1).has_value());
  EXPECT_TRUE(std::filesystem::exists(journal / "inside"));
}

}  // namespace
}  // namespace qz::project_context
