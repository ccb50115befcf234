/*
 * Saves artifacts to a run and reads them back, checking id handling, the event written with each
 * save, list order and the refusal of bad input.
 */
#include "orchestration/store/run_artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

class RunArtifacts : public testing::StoreDatabase {
 protected:
  SaveOrchestrationArtifactInput artifact(std::optional<std::string> id) {
    SaveOrchestrationArtifactInput in;
    in.id = std::move(id);
    in.run_id = "r";
    in.kind = "log";
    in.name = "build.log";
    return in;
  }
};

TEST_F(RunArtifacts, SavesAppendToAnyRunAndListInTimeThenIdOrder) {
  // A cancelled run still accepts artifacts.
  seed_run("r", "cancelled");
  // An id of blanks counts as no id, so a 36-character one is generated.
  auto generated = save_orchestration_artifact(*database_, artifact(std::string("   ")), clock_);
  ASSERT_THAT(generated, IsOk());
  EXPECT_EQ(generated->artifact.id.size(), 36U);
  EXPECT_EQ(generated->artifact.uri, "");
  EXPECT_EQ(json::to_string(generated->artifact.metadata), "{}");
  EXPECT_EQ(json::to_string(generated->event.payload),
            R"({"artifactId":")" + generated->artifact.id + R"(","kind":"log","name":"build.log"})");
  // A non-blank id is stored with its spaces. The clock does not move, so both artifacts share one
  // time and the id decides the order: the leading space sorts first.
  ASSERT_THAT(save_orchestration_artifact(*database_, artifact(std::string(" 0-first ")), clock_), IsOk());
  // The duplicate id fails on insert and leaves no event, so the log below ends at 2.
  EXPECT_THAT(save_orchestration_artifact(*database_, artifact(std::string(" 0-first ")), clock_),
              ::qz::testing::HasErrorContaining("Database error: Insert orchestration artifact failed: "));
  auto listed = list_orchestration_artifacts(*database_, "r");
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].id, " 0-first ");
  EXPECT_EQ(event_log("r"), "1:artifact.created 2:artifact.created");

  auto blank = artifact(std::nullopt);
  blank.kind = "  ";
  // The refusal still names the kind, so input is checked before the database is used.
  poison();
  EXPECT_THAT(save_orchestration_artifact(*database_, blank, clock_),
              HasError(std::string(kRefused) + "artifact kind must not be empty"));
}

}  // namespace
}  // namespace qz::orchestration
