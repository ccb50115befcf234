/*
 * Exercises saving, listing and deleting orchestration definitions against the database the
 * fixture opens. The save helper builds an input and stores it through the store function, and the
 * names helper reduces a listing to its names, so order and visibility can be compared in one
 * assertion. Time comes from the fixture's manual clock, which the tests advance by hand to
 * separate one save from the next. Raw SQL reads the tables afterwards to show what a refusal or a
 * deletion left behind.
 */
#include "orchestration/store/definitions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

class Definitions : public testing::StoreDatabase {
 protected:
  // The plan text must be valid JSON, because the parse result is dereferenced without a check.
  Result<OrchestrationDefinition> save(std::optional<std::string> id, std::string name,
                                       std::optional<std::string> project = std::nullopt,
                                       std::string_view plan = R"({"nodes":[]})") {
    SaveOrchestrationDefinitionInput input;
    input.id = std::move(id);
    input.name = std::move(name);
    input.project_path = std::move(project);
    input.plan = *json::parse(plan);
    return save_orchestration_definition(*database_, input, clock_);
  }
  std::vector<std::string> names(const std::optional<std::string>& project) {
    auto listed = list_orchestration_definitions(*database_, project);
    EXPECT_THAT(listed, IsOk());
    std::vector<std::string> out;
    // A failed listing is reported by the expectation above, and value_or then yields an empty
    // list, so the loop does not touch a missing value.
    for (const auto& d : listed.value_or(std::vector<OrchestrationDefinition>{})) out.push_back(d.name);
    return out;
  }
};

TEST_F(Definitions, SavesCountVersionsAndKeepTheFirstSaveTime) {
  // A blank id counts as no id: the store generates one of 36 characters. The name is stored
  // trimmed.
  auto first = save(std::string("   "), "  Nightly  ", "/w/p");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->id.size(), 36U);
  EXPECT_EQ(first->name, "Nightly");
  EXPECT_EQ(first->version, 1);
  EXPECT_EQ(first->created_at, first->updated_at);
  clock_.advance(std::chrono::milliseconds(10));
  ASSERT_THAT(save(first->id, "Nightly", "/w/p", R"({"nodes":[1]})"), IsOk());
  clock_.advance(std::chrono::milliseconds(10));
  auto third = save(first->id, "Nightly");  // no project: offered everywhere now
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(third->version, 3);
  // The clock starts at 5000 and moves 10 ms twice, so the third save is at 5020 while the
  // creation time stays that of the first.
  EXPECT_EQ(third->created_at, 5000);
  EXPECT_EQ(third->updated_at, 5020);
  EXPECT_EQ(third->project_path, std::nullopt);
  // A save replaces the whole definition: leaving out the project clears it, and the default plan
  // overwrites the one with a node.
  EXPECT_EQ(json::to_string(third->plan), R"({"nodes":[]})");
  EXPECT_THAT(save(std::nullopt, " \t"), HasError(std::string(kRefused) + "name must not be empty"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_definitions"), "1");
}

TEST_F(Definitions, ListingsOfferTheGlobalOnesBesideTheProjectsOwn) {
  ASSERT_THAT(save("g", "Beta"), IsOk());
  ASSERT_THAT(save("a", "alpha", "/w/P"), IsOk());
  ASSERT_THAT(save("q", "other", "/w/Q"), IsOk());
  // The first three share a millisecond, so only the later save proves that newer ones come first.
  // Among the tied ones alpha precedes Beta, which is not byte order, where capitals sort first.
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_THAT(save("n", "newest", "/w/P"), IsOk());
  EXPECT_THAT(names("/w/P"), ::testing::ElementsAre("newest", "alpha", "Beta"));
  EXPECT_THAT(names("/w/p"), ::testing::ElementsAre("Beta"));  // paths compare exactly
  EXPECT_THAT(names(std::nullopt), ::testing::ElementsAre("newest", "alpha", "Beta", "other"));
}

TEST_F(Definitions, DeletionClearsOnlyTheRunsReference) {
  ASSERT_THAT(save("d", "D"), IsOk());
  seed_run("r", "running", R"({"own":true})");
  sql("UPDATE orchestration_runs SET definition_id = 'd', definition_version = 1");
  EXPECT_THAT(delete_orchestration_definition(*database_, "   "),
              HasError(std::string(kRefused) + "definition id must not be empty"));
  EXPECT_THAT(delete_orchestration_definition(*database_, "nope"), HasValue(false));
  EXPECT_THAT(delete_orchestration_definition(*database_, "d"), HasValue(true));
  // COALESCE is needed because joining NULL with || gives NULL in SQLite. The run loses the id but
  // keeps version 1 and its own plan.
  EXPECT_EQ(text("SELECT COALESCE(definition_id, 'none') || '/' || definition_version || '/' || plan_json FROM "
                 "orchestration_runs"),
            R"(none/1/{"own":true})");
  // Reading a deleted definition succeeds with an empty optional; it is not an error.
  auto gone = get_orchestration_definition(*database_, "d");
  ASSERT_THAT(gone, IsOk());
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace qz::orchestration
