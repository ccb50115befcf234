/*
 * Checks the parameters built for starting a thread, resuming it and running a turn, and how the
 * outcome of a resume is judged. Built objects are largely compared as serialized text, so member
 * order and omitted members count as well as values. Resuming is covered from three sides: whether
 * a rollout exists on disk, whether the reply names the expected thread, and which failures allow
 * a fresh start. Only the rollout test touches the file system, inside a temporary folder.
 */
#include "agents/codex/codex_thread.hpp"

#include <fstream>

#include "agents/codex/codex_turn.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::codex {
namespace {

using qz::testing::ScopedTempDir;
using settings::CodexApprovalPolicy;
using settings::CodexSandboxMode;
using settings::CodexSessionPolicy;

std::string text_of(const json::Value& value) { return json::to_string(value); }

TEST(CodexThreadTest, StartParamsAndInstructions) {
  // The empty second field leaves no member in the expected text, and the padded instructions are
  // trimmed to "keep".
  auto params = build_thread_start_params({"/w", std::string(""), std::string("  keep  ")},
                                          {CodexSandboxMode::kWorkspaceWrite, CodexApprovalPolicy::kOnRequest, false});
  merge_developer_instructions(params, std::string("  extra "));
  // The true flag with no value writes an explicit null, which is different from leaving the
  // member out.
  add_service_tier_param(params, {true, std::nullopt});
  EXPECT_EQ(text_of(params),
            R"({"cwd":"/w","approvalPolicy":"on-request","sandbox":"workspace-write","personality":"pragmatic","serviceName":"quillarbor","developerInstructions":"keep\n\nextra","serviceTier":null})");
  // Blank text must add nothing, not even the blank line used as separator.
  merge_developer_instructions(params, std::string(" \t"));
  EXPECT_EQ(*params.find("developerInstructions")->as_string(), "keep\n\nextra");
  add_service_tier_param(params, {false, std::nullopt});
  // Matching the closing brace too pins threadId as the last member.
  EXPECT_EQ(text_of(build_thread_resume_params(params, "thr_1")).find(R"("threadId":"thr_1"})") != std::string::npos, true);
}

// Rollouts are found nested by date under sessions, by the id without "thr_";
// an empty id counts as found; no sessions folder means none.
TEST(CodexThreadTest, RolloutOnDisk) {
  ScopedTempDir home;
  // Has to run before the folders are created, since it covers the missing sessions folder.
  EXPECT_FALSE(codex_rollout_exists("thr_abc", home.path()));
  const auto nested = home.path() / "sessions" / "2026" / "05" / "01";
  std::filesystem::create_directories(nested);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // lookups below.
  std::ofstream(nested / "rollout-2026-05-01T10-00-00-abc.jsonl") << "{}\n";
  EXPECT_TRUE(codex_rollout_exists("thr_abc", home.path()));
  EXPECT_TRUE(codex_rollout_exists(" abc ", home.path()));
  // Differs from the stored id in the last letter only, so finding some rollout file is not
  // enough.
  EXPECT_FALSE(codex_rollout_exists("abd", home.path()));
  EXPECT_TRUE(codex_rollout_exists("thr_", home.path()));
  EXPECT_TRUE(codex_rollout_exists("   ", std::nullopt));
}

TEST(CodexThreadTest, ResumeAnswers) {
  // The returned id differs from the requested one only in letter case, which an exact resume
  // still rejects.
  const auto reply = json::parse(R"({"thread":{"id":"THR_1"}})").value();
  EXPECT_EQ(check_resume_reply("thr_1", reply, false).value(), "THR_1");
  EXPECT_EQ(check_resume_reply("thr_1", reply, true).error(), "exact Codex resume returned thread THR_1, expected thr_1");
  EXPECT_EQ(check_resume_reply("thr_1", json::Object{}, true).error(), "exact Codex resume returned no thread id; expected thr_1");
  // A missing id is a success holding no value here, whereas the exact resume above turns it into
  // an error.
  EXPECT_EQ(check_resume_reply("thr_1", json::Object{}, false).value(), std::nullopt);

  using Rpc = rpc_request_error::Rpc;
  // The code is the same as in the "boom" case below, so the message decides, and its capital R
  // shows that letter case is ignored.
  EXPECT_EQ(classify_resume_failure(false, Rpc{-32000, "No Rollout found", std::nullopt}), ResumeFailure::kFreshStart);
  EXPECT_EQ(classify_resume_failure(true, Rpc{-32000, "no rollout for id", std::nullopt}), ResumeFailure::kExactFailure);
  // An invalid request falls back whatever its text; another code only with the rollout text.
  EXPECT_EQ(classify_resume_failure(false, Rpc{-32600, "thread could not be loaded", std::nullopt}),
            ResumeFailure::kFreshStart);
  // The same error that allowed a fresh start becomes a failure once the exact thread is demanded.
  EXPECT_EQ(classify_resume_failure(true, Rpc{-32600, "thread could not be loaded", std::nullopt}),
            ResumeFailure::kExactFailure);
  EXPECT_EQ(classify_resume_failure(false, Rpc{-32000, "boom", std::nullopt}), ResumeFailure::kFatal);
  EXPECT_EQ(classify_resume_failure(false, rpc_request_error::Closed{}), ResumeFailure::kFatal);
}

// Plan mode, effort, tier and model as one turn's parameters.
TEST(CodexTurnTest, TurnParams) {
  CodexTurnSettings settings;
  settings.policy = {CodexSandboxMode::kWorkspaceWrite, CodexApprovalPolicy::kNever, true};
  settings.plan_mode = true;
  settings.model = " m ";
  settings.reasoning_effort = " HIGH ";
  settings.service_tier = {true, std::nullopt};
  const auto planned = build_turn_start_params("t", "do it", settings);
  // Plan mode overrides the workspace-write sandbox, while the approval policy is passed on
  // unchanged.
  EXPECT_EQ(text_of(*planned.find("sandboxPolicy")), R"({"type":"readOnly","networkAccess":false})");
  EXPECT_EQ(*planned.find("approvalPolicy")->as_string(), "never");
  // The preamble and the prompt form one text entry, in that order.
  EXPECT_EQ(*(*planned.find("input")->as_array())[0].find("text")->as_string(), std::string(kPlanModePreamble) + "do it");
  // The model keeps its padding, unlike the effort, which is trimmed and lowercased from " HIGH ".
  EXPECT_EQ(*planned.find("model")->as_string(), " m ");
  EXPECT_TRUE(planned.find("serviceTier")->is_null());
  EXPECT_EQ(*planned.find("effort")->as_string(), "high");

  // The same settings object is reused, so " HIGH " is still set; with multi_agent on, the effort
  // sent is "ultra" instead.
  settings.native_plan_mode = true;
  settings.multi_agent = true;
  settings.model = "  ";
  settings.service_tier = {};
  settings.policy.sandbox = CodexSandboxMode::kDangerFullAccess;
  settings.plan_mode = false;
  const auto plain = build_turn_start_params("t", "x", settings);
  EXPECT_EQ(text_of(*plain.find("sandboxPolicy")), R"({"type":"dangerFullAccess"})");
  // A blank model and a default service tier are left out entirely, in contrast to the null tier
  // above.
  EXPECT_EQ(plain.find("model"), nullptr);
  EXPECT_EQ(plain.find("serviceTier"), nullptr);
  EXPECT_EQ(*plain.find("effort")->as_string(), "ultra");

  // An unknown effort name yields nothing instead of being passed through.
  EXPECT_EQ(normalize_reasoning_effort(std::string("x-high")), std::nullopt);
  EXPECT_EQ(normalize_reasoning_effort(std::string("  ")), std::nullopt);
  // Tiers are trimmed first; "fast" is renamed, "standard" means no tier, and "flex" passes
  // through as it is.
  EXPECT_EQ(normalize_service_tier(std::string(" fast ")), "priority");
  EXPECT_EQ(normalize_service_tier(std::string("standard")), std::nullopt);
  EXPECT_EQ(normalize_service_tier(std::string(" flex ")), "flex");
}

}  // namespace
}  // namespace qz::agents::codex
