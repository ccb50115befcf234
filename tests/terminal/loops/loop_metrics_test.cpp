#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/time/time_text.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"
#include "terminal/loops/loop_event_log.hpp"
#include "terminal/loops/loop_metrics_identity.hpp"
#include "terminal/loops/store/loop_events.hpp"

namespace qz::terminal {
namespace {

using terminal::LoopEventKind;

time::TimePoint at(std::string_view text) { return time::parse_rfc3339(text).value(); }

TEST(LoopMetricsIdentity, WeekLabelsFollowTheIsoYear) {
  struct Case {
    std::string_view day;
    std::string_view week;
  };
  const Case cases[] = {
      {"2027-01-01T12:00:00Z", "2026-W53"}, {"2027-01-04T00:00:00Z", "2027-W01"}, {"2024-12-30T00:00:00Z", "2025-W01"},
      {"2026-01-29T23:59:59Z", "2026-W05"}, {"2021-01-03T10:00:00Z", "2020-W53"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_week_label(at(c.day)), c.week) << c.day;
}

TEST(LoopMetricsIdentity, SpellingsOfOneFolderHashAlike) {
  EXPECT_EQ(normalize_project_path_for_hash("C:\\Users\\Me\\Proj\\"), "c:/users/me/proj");
  EXPECT_EQ(normalize_project_path_for_hash("//"), "");
  EXPECT_EQ(normalize_project_path_for_hash("/"), "/");
  EXPECT_EQ(normalize_project_path_for_hash("/Ä/B"), "/Ä/b");
  const std::string key = "k";
  const std::string hash = hash_project_id(key, "C:\\Users\\Me\\Proj\\");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash_project_id(key, "c:/users/me/proj"), hash);
  EXPECT_EQ(hash_project_id(key, "C:/Users/Me/Proj/"), hash);
  EXPECT_NE(hash_project_id(key, "c:/users/me/proj/sub"), hash);
  EXPECT_NE(hash_project_id("other key", "c:/users/me/proj"), hash);
  // RFC 4231 case 2: HMAC-SHA-256 of "what do ya want for nothing?" under "Jefe".
  EXPECT_EQ(hash_project_id("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(LoopMetricsIdentity, KeepsAnExistingKeyAndReplacesAnEmptyOne) {
  testing::ScopedTempDir dir;
  testing::write_text_file(dir.path() / "loop-metrics.key", "abcde");
  EXPECT_EQ(read_or_create_loop_metrics_key(dir.path()).value_or(""), "abcde");
  EXPECT_EQ(testing::read_text_file(dir.path() / "loop-metrics.key"), "abcde");
  testing::write_text_file(dir.path() / "loop-metrics.key", "");
  auto fresh = read_or_create_loop_metrics_key(dir.path());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->size(), 32u);
  EXPECT_EQ(testing::read_text_file(dir.path() / "loop-metrics.key"), *fresh);
  // A data folder that cannot be made is a failure, not another place.
  testing::write_text_file(dir.path() / "file", "x");
  EXPECT_THAT(read_or_create_loop_metrics_key(dir.path() / "file" / "data").error(),
              ::testing::StartsWith("loop-metrics key dir: "));
}

class LoopEventLogTest : public ::testing::Test {
 protected:
  Result<void, std::string> record(LoopEventKind kind, std::string_view when) {
    return record_loop_event(*db.database(), true, dir.path(), {.event = kind, .project_path = "/p"}, at(when));
  }
  std::vector<terminal::LoopEventRow> rows() { return terminal::list_loop_event_rows(*db.database()).value(); }

  testing::ScopedTempDir dir;
  testing::SessionDatabase db;
};

TEST_F(LoopEventLogTest, AnOpeningInALaterWeekRecordsAReturnFirst) {
  ASSERT_TRUE(record(LoopEventKind::kProjectOpened, "2026-03-02T09:00:00Z"));
  ASSERT_TRUE(record(LoopEventKind::kProjectOpened, "2026-03-04T09:00:00Z"));
  EXPECT_EQ(rows().size(), 2u);
  ASSERT_TRUE(record(LoopEventKind::kProjectOpened, "2026-03-10T09:00:00.5Z"));
  const auto all = rows();
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> latest{all[2].event, all[3].event};
  std::ranges::sort(latest);
  EXPECT_EQ(latest, (std::vector<std::string>{"project_opened", "session_returned"}));
  EXPECT_EQ(all[2].recorded_at, "2026-03-10T09:00:00.500+00:00");
  EXPECT_EQ(all[3].recorded_at, all[2].recorded_at);
  EXPECT_EQ(all[2].week, "2026-W11");
  EXPECT_EQ(all[3].week, "2026-W11");
  EXPECT_EQ(all[0].project_id_hash, all[3].project_id_hash);
  ASSERT_TRUE(record(LoopEventKind::kRecallOffered, "2026-03-10T10:00:00Z"));
  EXPECT_EQ(rows().back().week, std::nullopt);
  // Without a data folder there is nowhere to keep the key: refused.
  auto refused = record_loop_event(*db.database(), true, std::nullopt, {.event = LoopEventKind::kSpecSaved},
                                   at("2026-03-10T10:00:00Z"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "loop-metrics key dir: the data folder is not known");
}

TEST_F(LoopEventLogTest, ExportCountsRecentProjectsAndAllPairings) {
  const time::ManualClock clock(at("2026-03-10T12:00:00Z"));
  auto insert = [&](std::string id, std::string event, std::string recorded_at, std::optional<std::string> hash) {
    ASSERT_TRUE(terminal::insert_loop_event(*db.database(), {.id = std::move(id),
                                                            .event = std::move(event),
                                                            .recorded_at = std::move(recorded_at),
                                                            .project_id_hash = std::move(hash)}));
  };
  insert("1", "project_opened", "2026-03-03T12:00:00+00:00", "a");  // exactly 7 days: counts
  insert("2", "project_opened", "2026-03-03T11:59:59+00:00", "b");  // a second older: not
  insert("3", "project_opened", "2026-03-09T12:00:00+00:00", "a");  // the same hash once
  insert("4", "project_opened", "2026-03-09T14:00:00+02:00", "c");  // any offset, as an instant
  insert("5", "project_opened", "yesterday", "d");                  // exported, not counted
  insert("6", "project_opened", "2026-03-09T12:00:00+00:00", std::nullopt);
  insert("7", "pairing_started", "2020-01-01T00:00:00+00:00", std::nullopt);
  insert("8", "pairing_started", "2026-03-09T12:00:00+00:00", std::nullopt);
  insert("9", "pairing_succeeded", "2026-03-09T12:00:00+00:00", std::nullopt);
  const auto dest = dir.path() / "export.json";
  EXPECT_EQ(export_loop_events(*db.database(), dest, clock).value_or(0), 9u);
  auto document = json::parse(testing::read_text_file(dest)).value();
  EXPECT_EQ(*document.find("exportedAt")->as_string(), "2026-03-10T12:00:00+00:00");
  EXPECT_EQ(document.find("events")->as_array()->size(), 9u);
  EXPECT_EQ(document.find("wauProjectsLast7Days")->as_u64(), 2u);
  EXPECT_EQ(document.find("pairingStarted")->as_u64(), 2u);
  EXPECT_EQ(document.find("pairingSucceeded")->as_u64(), 1u);
}

}  // namespace
}  // namespace qz::terminal
