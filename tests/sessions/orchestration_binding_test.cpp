#include "sessions/orchestration_binding.hpp"

#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::sessions {
namespace {

using agents::AgentId;
using agents::OrchestrationSessionPurpose;
using testing::HasError;
using testing::HasValue;
using testing::IsOk;

TEST(OrchestrationSessionPurposeText, OnlyTheTwoRequestablePurposesAreKnown) {
  EXPECT_THAT(parse_orchestration_session_purpose(std::nullopt), HasValue(OrchestrationSessionPurpose::kAgentTurn));
  EXPECT_THAT(parse_orchestration_session_purpose("workspace_materialization"),
              HasValue(OrchestrationSessionPurpose::kWorkspaceMaterialization));
  for (const char* unknown : {"private_review", "Agent_turn", " agent_turn"}) {
    EXPECT_THAT(parse_orchestration_session_purpose(std::string(unknown)),
                HasError(std::string("Unknown orchestration session purpose: ") + unknown));
  }
}

class FrozenBinding : public ::testing::Test {
 protected:
  FrozenBinding() {
    std::filesystem::create_directories(dir_.path() / "project");
    std::filesystem::create_directories(dir_.path() / "worktree");
    binding_ = {.project_path = (dir_.path() / "project").string(),
                .worktree_path = (dir_.path() / "worktree").string(),
                .isolation = "worktree",
                .agent_route = AgentId::kClaudeCode,
                .model = "opus",
                .effort = "high"};
    request_ = {.project_path = (dir_.path() / "worktree").string(),
                .agent = AgentId::kClaudeCode,
                .model = "opus",
                .effort = "high",
                .effort_supplied = true,
                .isolation = "worktree"};
  }
  testing::ScopedTempDir dir_;
  OrchestrationSessionBinding binding_;
  ManagedSessionRequest request_;
};

TEST_F(FrozenBinding, TheRequestMustMatchWhatTheStepFroze) {
  EXPECT_THAT(validate_orchestration_session_binding(binding_, request_), IsOk());

  struct Case {
    const char* name;
    void (*change)(OrchestrationSessionBinding&, ManagedSessionRequest&);
    std::string error;
  };
  const Case cases[] = {
      {"other project", [](auto&, auto& r) { r.project_path = std::filesystem::temp_directory_path().string(); },
       "Orchestration session project differs from its frozen run workspace"},
      {"default isolation", [](auto&, auto& r) { r.isolation.reset(); },
       "Orchestration session isolation shared differs from frozen isolation worktree"},
      {"other agent", [](auto&, auto& r) { r.agent = AgentId::kOpenCode; },
       "Orchestration session agent opencode differs from its frozen route"},
      {"no model", [](auto&, auto& r) { r.model.reset(); },
       "Orchestration session model inherit differs from frozen model opus"},
      {"model over inherit", [](auto& b, auto&) { b.model.reset(); },
       "Orchestration session model opus differs from frozen model inherit"},
      {"no effort", [](auto&, auto& r) { r.effort.reset(); },
       "Orchestration session effort inherit differs from frozen effort high"},
      {"effort over inherit", [](auto& b, auto&) { b.effort.reset(); },
       "Orchestration session cannot override an inherited frozen effort"},
  };
  for (const auto& c : cases) {
    auto binding = binding_;
    auto request = request_;
    c.change(binding, request);
    EXPECT_THAT(validate_orchestration_session_binding(binding, request), HasError(c.error)) << c.name;
  }

  auto missing = binding_;
  missing.project_path = (dir_.path() / "gone").string();
  EXPECT_THAT(validate_orchestration_session_binding(missing, request_),
              HasError("Cannot canonicalize frozen orchestration project: No such file or directory (os error 2)"));

  // A materialisation node without a route stops after the workspace checks.
  auto materialization = binding_;
  materialization.workspace_materialization_node = true;
  materialization.agent_route.reset();
  auto codex = request_;
  codex.agent = AgentId::kCodex;
  EXPECT_THAT(validate_orchestration_session_binding(materialization, codex), IsOk());
  EXPECT_EQ(managed_codex_refusal(AgentId::kCodex)->size(), 153U);
  EXPECT_FALSE(managed_codex_refusal(AgentId::kOpenCode).has_value());
}

TEST(AttestationUnavailableMessage, PrefixesOnlyOnce) {
  const std::string prefix = "Provider usage attestation unavailable after dispatch:";
  EXPECT_EQ(attestation_unavailable_message("  " + prefix + " gone \n"), prefix + " gone");
  EXPECT_EQ(attestation_unavailable_message(" timeout "), prefix + " timeout");
  EXPECT_EQ(attestation_unavailable_message(""), prefix + " ");
}

}  // namespace
}  // namespace qz::sessions
