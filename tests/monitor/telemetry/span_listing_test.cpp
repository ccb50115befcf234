/*
 * Checks how list_project_spans bounds its answer by time window, project and limit. One database
 * holds 20,001 spans of a project at time 100 and one worker span at 200, and the queries run over
 * that fixed set.
 */
#include "monitor/telemetry/span_listing.hpp"

#include <gtest/gtest.h>

#include "support/session_database.hpp"

namespace qz::monitor::telemetry {
namespace {

monitor::TelemetrySpanRow span(int index, std::int64_t started_at, std::string project = "/work/shop") {
  monitor::TelemetrySpanRow row;
  row.trace_id = "trace-" + std::to_string(index);
  row.span_id = "span";
  row.project_path = std::move(project);
  row.service_name = "shop";
  row.started_at = started_at;
  row.attributes_json = "{}";
  return row;
}

TEST(SpanListingTest, WindowsLimitsAndTheCap) {
  testing::SessionDatabase db;
  std::vector<monitor::TelemetrySpanRow> rows;
  // One row more than 20,000, so the cap shows: asking for 50'000 or for no limit gives 20,000
  // rows.
  for (int i = 0; i < 20'001; ++i) rows.push_back(span(i, 100));
  rows.push_back(span(-1, 200, "otel://worker"));
  ASSERT_TRUE(monitor::insert_telemetry_spans(*db.database(), rows).has_value());
  auto& database = *db.database();
  const std::optional<std::string> shop = "/work/shop";

  EXPECT_EQ(list_project_spans(database, shop, 101, 100, 5).error(), "since must not be after until");
  EXPECT_EQ(list_project_spans(database, shop, 100, 100, 0)->size(), 0u);
  EXPECT_EQ(list_project_spans(database, shop, 100, 100, 7)->size(), 7u);
  EXPECT_EQ(list_project_spans(database, shop, 100, 100, 50'000)->size(), 20'000u);
  EXPECT_EQ(list_project_spans(database, shop, 100, 100, std::nullopt)->size(), 20'000u);
  auto everyone = list_project_spans(database, std::nullopt, 0, 300, 1);
  ASSERT_EQ(everyone->size(), 1u);
  // With no project named and a limit of 1, the span at 200 beats those at 100: newest come first.
  EXPECT_EQ((*everyone)[0].project_path, "otel://worker");
  EXPECT_EQ(list_project_spans(database, shop, 150, 300, std::nullopt)->size(), 0u);
}

}  // namespace
}  // namespace qz::monitor::telemetry
