// The approval broker and its replies: each of the seven server requests as
// the interface sees it, the pending entry it leaves, and the one reply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/approvals/codex_approval_reply.hpp"
#include "agents/codex/approvals/codex_approval_request.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::codex {
namespace {

// The text must be valid JSON, because the result is dereferenced without a check.
json::Value parse_json(std::string_view text) { return *json::parse(text); }

// `params` is the JSON the server sends, and `tool_input` is the exact text expected back, so
// member order and explicit nulls count.
struct BrokerCase {
  const char* method;
  const char* params;
  const char* tool_name;
  const char* tool_input;
};

TEST(CodexApprovalBrokerTest, ShapesEachRequestLikeAToolApproval) {
  // A command list is joined from its strings only: ["git",1,"status"] becomes "git status", and
  // the untouched list is kept as `commandArgv`. For `execCommandApproval` a plain string isn't a
  // list, so `command` comes out empty. Fallbacks apply to missing or wrongly typed values, not to
  // empty ones: no server name gives "?", an empty one stays empty, and mode 5 becomes "form"
  // while "" stays. In questions, `isSecret` "yes" isn't a boolean and reads as false, and an
  // option's `value` repeats its label.
  const BrokerCase cases[] = {
      {"item/commandExecution/requestApproval", R"({"itemId":"i","command":"ls","cwd":"/w","extra":1})", "Bash",
       R"({"command":"ls","cwd":"/w","reason":null})"},
      {"execCommandApproval", R"({"callId":"c","command":["git",1,"status"],"reason":"r"})", "Bash",
       R"({"command":"git status","commandArgv":["git",1,"status"],"cwd":null,"reason":"r"})"},
      {"execCommandApproval", R"({"command":"git status"})", "Bash",
       R"({"command":"","commandArgv":"git status","cwd":null,"reason":null})"},
      {"mcpServer/elicitation/request", R"({"mode":5,"schema":{"type":"object"}})", "mcp__?__elicitation",
       R"({"mode":"form","schema":{"type":"object"}})"},
      {"mcpServer/elicitation/request", R"({"serverName":"","mode":""})", "mcp____elicitation",
       R"({"mode":"","schema":null})"},
      {"item/permissions/requestApproval", R"({"permissions":{"network":true}})", "PermissionRequest",
       R"({"permissions":{"network":true}})"},
      {"applyPatchApproval", R"({"callId":"c","fileChanges":{"a":{}},"grantRoot":"/w"})", "Edit",
       R"({"fileChanges":{"a":{}},"reason":null,"grantRoot":"/w"})"},
      {"item/tool/requestUserInput",
       R"({"questions":[{"id":"q","header":"H","question":"Which?","isOther":true,"isSecret":"yes","options":[{"label":"A","description":"first"},{}]},{"id":"q2"}]})",
       "AskUserQuestion",
       R"({"questions":[{"id":"q","header":"H","question":"Which?","multiSelect":false,"isOther":true,"isSecret":false,"options":[{"label":"A","value":"A","description":"first"},{"label":"","value":"","description":""}]},{"id":"q2","header":null,"question":null,"multiSelect":false,"isOther":false,"isSecret":false,"options":[]}],"agentKind":"codex"})"},
  };
  for (const BrokerCase& c : cases) {
    SCOPED_TRACE(c.method);
    // A new state for each row keeps pending entries of earlier rows out of the lookup at the end.
    CodexThreadState state;
    auto request = build_codex_approval_request(std::int64_t{3}, "session-1", c.method, parse_json(c.params), state);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->brindle_session_id, "session-1");
    EXPECT_EQ(request->tool_name, c.tool_name);
    EXPECT_EQ(json::to_string(request->tool_input), c.tool_input);
    // The request id is a 36-character string, not the server's id 3, and it is the key under
    // which the state holds the pending entry.
    EXPECT_EQ(request->request_id.size(), 36u);
    EXPECT_TRUE(state.pending_server_request(request->request_id).has_value());
  }
}

TEST(CodexApprovalBrokerTest, UnknownMethodsRegisterNothingAndIdsAreFresh) {
  CodexThreadState state;
  // Method names match by exact case: this one differs from a known method only in its first
  // letter.
  EXPECT_FALSE(build_codex_approval_request(std::int64_t{1}, "s", "ExecCommandApproval", parse_json("{}"), state));
  EXPECT_FALSE(build_codex_approval_request(std::int64_t{1}, "s", "item/other", parse_json("{}"), state));
  // Both calls use server id 1 and equal parameters, yet they must get different request ids,
  // since a shared key would make two pending entries collide.
  auto first = build_codex_approval_request(std::int64_t{1}, "s", "applyPatchApproval", parse_json("{}"), state);
  auto second = build_codex_approval_request(std::int64_t{1}, "s", "applyPatchApproval", parse_json("{}"), state);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->request_id, second->request_id);
}

// One recorded item/started serves one file-change approval.
TEST(CodexApprovalBrokerTest, FileChangeApprovalsConsumeTheirCorrelation) {
  CodexThreadState state;
  // The notification has to be observed before the approval arrives, because the approval itself
  // carries only the thread and item ids, from which the recorded paths are found.
  state.observe_codex_notification(
      "item/started",
      parse_json(R"({"threadId":"t","item":{"type":"fileChange","id":"f","changes":[{"path":"/w/b","kind":{"type":"add"}},{"path":"/w/a","kind":{"type":"update","move_path":null}}]}})"));
  // The calls share one state through the reference capture, so their order matters: the first
  // uses up the record that the second then misses.
  const auto input_of = [&](std::string_view params) {
    auto request = build_codex_approval_request(std::string("7"), "s", "item/fileChange/requestApproval",
                                                parse_json(params), state);
    return json::to_string(request->tool_input);
  };
  // Thread `t` and item `f` match the record, so both paths are returned, /w/a ahead of /w/b
  // although the item listed them the other way round.
  EXPECT_EQ(input_of(R"({"threadId":"t","itemId":"f","path":"/w/a"})"),
            R"({"path":"/w/a","diff":null,"grantRoot":null,"verifiedPaths":["/w/a","/w/b"],"pathCorrelationError":null})");
  // The record is gone now. The approval is still built, with null paths and the reason in
  // `pathCorrelationError`, so the person deciding can see that the paths weren't verified.
  EXPECT_EQ(input_of(R"({"threadId":"t","itemId":"f"})"),
            R"({"path":null,"diff":null,"grantRoot":null,"verifiedPaths":null,"pathCorrelationError":"no preceding fileChange item/started for thread `t` item `f`"})");
  // Without a thread id there is no key to look up, and the message says so instead of reporting a
  // missing notification.
  EXPECT_EQ(input_of(R"({"itemId":"f"})"),
            R"({"path":null,"diff":null,"grantRoot":null,"verifiedPaths":null,"pathCorrelationError":"file-change approval is missing threadId or itemId"})");
}

// Only kind, decision and answer vary between calls; the id check applies to every combination, as
// a reply must carry the id of the server request it answers.
std::string reply_json(CodexApprovalKind kind, CodexApprovalDecision decision, std::optional<json::Value> answer) {
  const PendingCodexApproval pending{std::int64_t{7}, "m", json::Value(), kind, "i"};
  CodexApprovalReply reply = build_response_for(pending, decision, std::move(answer));
  EXPECT_EQ(reply.id, rpc::RpcRequestId(std::int64_t{7}));
  return json::to_string(reply.result);
}

// The kinds use different words for the same decision: a cancel is "cancel" for a file change but
// "abort" for a patch, and an approval is "accept" or "approved". The answer matters only for
// elicitation, permissions and user input.
TEST(CodexApprovalReplyTest, BuildsTheResultByKindAndDecision) {
  using enum CodexApprovalDecision;
  using enum CodexApprovalKind;
  const json::Value answer = parse_json(R"({"a":1})");
  EXPECT_EQ(reply_json(kCommandExecution, kApprove, answer), R"({"decision":"accept"})");
  EXPECT_EQ(reply_json(kFileChange, kCancel, std::nullopt), R"({"decision":"cancel"})");
  EXPECT_EQ(reply_json(kExecCommand, kDeny, std::nullopt), R"({"decision":"denied"})");
  EXPECT_EQ(reply_json(kApplyPatch, kCancel, std::nullopt), R"({"decision":"abort"})");
  EXPECT_EQ(reply_json(kApplyPatch, kApprove, std::nullopt), R"({"decision":"approved"})");
  // A denial drops the answer even when one is supplied, so content is null here, and denied user
  // input below gives empty answers.
  EXPECT_EQ(reply_json(kMcpElicitation, kDeny, answer), R"({"action":"decline","content":null})");
  EXPECT_EQ(reply_json(kMcpElicitation, kApprove, answer), R"({"action":"accept","content":{"a":1}})");
  // Approving without an answer grants an empty permission object, not null.
  EXPECT_EQ(reply_json(kPermissions, kApprove, std::nullopt), R"({"scope":"turn","permissions":{}})");
  EXPECT_EQ(reply_json(kPermissions, kApprove, answer), R"({"scope":"turn","permissions":{"a":1}})");
  EXPECT_EQ(reply_json(kUserInput, kDeny, answer), R"({"answers":{}})");
  EXPECT_EQ(reply_json(kUserInput, kApprove, answer), R"({"answers":{"a":1}})");
}

// A request is answered once: the second resolve finds nothing.
TEST(CodexApprovalReplyTest, ResolvesAPendingRequestOnce) {
  CodexThreadState state;
  auto request = build_codex_approval_request(std::int64_t{7}, "s", "item/commandExecution/requestApproval",
                                              parse_json(R"({"itemId":"i","command":"ls"})"), state);
  ASSERT_TRUE(request.has_value());
  // The lookup goes by the generated request id, while the reply returns to the server's own id 7,
  // which the pending entry has kept.
  auto reply = resolve_pending_codex_approval(state, request->request_id, CodexApprovalDecision::kApprove, std::nullopt);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->id, rpc::RpcRequestId(std::int64_t{7}));
  EXPECT_EQ(json::to_string(reply->result), R"({"decision":"accept"})");
  EXPECT_FALSE(resolve_pending_codex_approval(state, request->request_id, CodexApprovalDecision::kApprove, std::nullopt));
}

}  // namespace
}  // namespace qz::agents::codex
