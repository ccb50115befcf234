// The agent provider of the roster: it reads nothing, and with agent
// learning on says where agent observations come from instead.

#include "project_context/evidence/agent_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/runtime/runtime.hpp"
#include "project_context/evidence/provider_roster.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"

namespace qz::project_context {
namespace {

// The roster's agent entry once stood in without its note: a run with agent
// learning on answered an empty batch, as if nothing were to be said.
TEST(AgentProviderTest, TheRosterEntryNotesTheReportToolOnlyWhenLearningIsOn) {
  auto runtime = rt::Runtime::start(1);
  for (const bool learning : {true, false}) {
    SCOPED_TRACE(learning ? "learning on" : "learning off");
    auto roster = evidence_provider_roster({.agent_learning = learning}, nullptr, "/nonexistent");
    ASSERT_EQ(roster.size(), 8u);
    const auto agent = roster[5];
    EXPECT_EQ(agent->source_id(), "agent");
    EXPECT_EQ(agent->capability(), SourceCapability::kCurated);
    const ProviderOutput output = testing::block_on(
        runtime->executor(), run_evidence_provider(agent, ProviderContext{}, sync::CancellationToken()));
    EXPECT_EQ(output.source_id, "agent");
    EXPECT_TRUE(output.claims.empty() && output.nodes.empty() && output.edges.empty());
    // Switched off it is run all the same and says nothing: "unsupported",
    // not a failure.
    EXPECT_EQ(output.completion, SourceCompletion::kUnsupported);
    if (learning) {
      ASSERT_EQ(output.diagnostics.size(), 1u);
      EXPECT_EQ(output.diagnostics[0].severity, "info");
      EXPECT_EQ(output.diagnostics[0].message,
                "agent observations arrive through the report tool, not through indexing");
    } else {
      EXPECT_TRUE(output.diagnostics.empty());
    }
  }
  EXPECT_THAT(check_agent_provider_available(false), qz::testing::HasError("agent learning is disabled"));
  EXPECT_THAT(check_agent_provider_available(true), qz::testing::IsOk());
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::project_context
