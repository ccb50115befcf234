// A project's implementation guide records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scaffold/store/implementation_guides.hpp"
#include "support/records_file.hpp"
#include "support/result_matchers.hpp"

namespace qz::scaffold {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;

TEST(ImplementationGuideRecords, LatestGuideAndItsUpdate) {
  RecordsFile file;
  // No guide has been stored yet, so the delete matches no row and must still succeed; the lookup
  // after it is likewise a success that holds nullopt, not an error.
  EXPECT_THAT(store::delete_guides_for_project(file.db, "/p"), IsOk());
  EXPECT_THAT(store::get_latest_guide(file.db, "/p"), HasValue(std::nullopt));
  file.sql("INSERT INTO implementation_guides (id, project_path, data_json) VALUES ('guide-1', '/p', '{}')");
  // The bool answers whether a row has that id: guide-1 was inserted just above, guide-2 never
  // was, and a miss is not an error.
  ASSERT_THAT(store::update_guide_data_json(file.db, "guide-1", "[1]"), HasValue(true));
  EXPECT_THAT(store::update_guide_data_json(file.db, "guide-2", "[1]"), HasValue(false));
  EXPECT_THAT(store::get_latest_guide(file.db, "/p"), HasValue(std::optional<store::GuideRow>({"guide-1", "[1]"})));
}

}  // namespace
}  // namespace qz::scaffold
