// The Team rules for a Codex worker's approval requests, against a binding
// check that records the paths it was asked about.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/approvals/team_worker_approval.hpp"
#include "core/json/parse.hpp"

namespace qz::agents::codex {
namespace {

// The ids are fixed because the decisions compared below depend on the tool and its input; the run
// id comes from the binding check instead.
ToolApprovalRequest approval(std::string tool, std::string_view input) {
  return ToolApprovalRequest{"req-1", "s1", std::move(tool), *json::parse(input)};
}

// A bound worker whose writes are allowed when they name a path; records
// each question.
struct BoundWorker {
  // One entry for each call, oldest first, so `back()` is the question put by the latest decision.
  // Empty lists are recorded too.
  std::vector<std::vector<std::string>> asked;
  // The returned function captures `this`, so the worker must outlive each check made from it. The
  // optional it returns is always filled, which is what marks the worker as bound.
  TeamBindingCheck check() {
    return [this](const std::vector<std::string>& paths) -> std::optional<TeamBindingVerdict> {
      asked.push_back(paths);
      if (paths.empty()) return TeamBindingVerdict{"run-1", "Codex did not identify a file path for this write", false};
      return TeamBindingVerdict{"run-1", "Every file is inside this worker's active Team claim", true};
    };
  }
};

// An empty optional means that the session is bound to no Team run, which differs from a verdict
// that denies the write.
const TeamBindingCheck kNotAWorker = [](const std::vector<std::string>&) -> std::optional<TeamBindingVerdict> {
  return std::nullopt;
};

// One worker serves the whole test, so its record grows from step to step, and each look at
// `asked.back()` must directly follow the decision it is about.
TEST(TeamWorkerApprovalTest, DecidesByTool) {
  BoundWorker worker;
  auto permission = decide_team_worker_approval(worker.check(), approval("PermissionRequest", "{}"));
  ASSERT_TRUE(permission.has_value());
  // "run-1" appears in the binding verdict alone, so the check is consulted even for a request
  // that is refused whatever it answers. The message is a fixed prefix followed by the
  // classification reason.
  EXPECT_EQ(*permission,
            (CodexTeamDecision{"run-1",
                               "Team permission request denied: additional permission capabilities are forbidden for "
                               "Team workers",
                               false,
                               {},
                               "additional permission capabilities are forbidden for Team workers",
                               "permission_request"}));

  auto edit = decide_team_worker_approval(
      worker.check(), approval("Edit", R"({"verifiedPaths":["a.cpp","a.cpp"],"path":"a.cpp","grantRoot":""})"));
  ASSERT_TRUE(edit.has_value());
  EXPECT_TRUE(edit->allowed);
  // `a.cpp` is named three times, twice in `verifiedPaths` and once in `path`, and is reduced to
  // one entry before it is counted, put to the check and reported.
  EXPECT_EQ(edit->paths, std::vector<std::string>{"a.cpp"});
  EXPECT_EQ(edit->classification, "file_change");
  EXPECT_EQ(edit->classification_reason, "Codex supplied 1 file-change path(s)");
  EXPECT_EQ(edit->message, "Every file is inside this worker's active Team claim");
  EXPECT_EQ(worker.asked.back(), std::vector<std::string>{"a.cpp"});

  // A null `verifiedPaths` counts as absent, not as a fault. The check is still asked, with an
  // empty list, and its verdict is what denies the edit.
  auto nothing_named = decide_team_worker_approval(worker.check(), approval("Edit", R"({"verifiedPaths":null})"));
  ASSERT_TRUE(nothing_named.has_value());
  EXPECT_FALSE(nothing_named->allowed);
  EXPECT_EQ(nothing_named->classification_reason, "Codex supplied no usable file-change path");
  EXPECT_TRUE(worker.asked.back().empty());

  // The check would allow `a.cpp`, so the denial comes from the non-blank `grantRoot` alone. The
  // paths are still reported with it.
  auto grant = decide_team_worker_approval(worker.check(), approval("Edit", R"({"path":"a.cpp","grantRoot":"/w"})"));
  ASSERT_TRUE(grant.has_value());
  EXPECT_FALSE(grant->allowed);
  EXPECT_EQ(grant->classification, "persistent_grant");
  EXPECT_EQ(grant->message, "Team file change denied: persistent grantRoot capabilities are forbidden for Team workers");
  EXPECT_EQ(grant->paths, std::vector<std::string>{"a.cpp"});

  // The JSON escape leaves the command text `ls "`, whose open quote makes it malformed. The
  // strict inspection's label and reason are both carried into the message.
  auto shell = decide_team_worker_approval(worker.check(), approval("Bash", R"({"command":"ls \""})"));
  ASSERT_TRUE(shell.has_value());
  EXPECT_FALSE(shell->allowed);
  EXPECT_EQ(shell->classification, "malformed");
  EXPECT_EQ(shell->message, "Team shell command denied (malformed): " + shell->classification_reason);

  // No decision means that the Team rules leave the request to others; for these question tools
  // that holds even when the worker is bound.
  EXPECT_FALSE(decide_team_worker_approval(worker.check(), approval("AskUserQuestion", "{}")).has_value());
  EXPECT_FALSE(decide_team_worker_approval(worker.check(), approval("mcp__docs__elicitation", "{}")).has_value());
  // Binding is settled before the input is judged: the Bash request here has no command at all,
  // yet it yields no decision instead of a malformed refusal.
  for (const char* tool : {"PermissionRequest", "Edit", "Bash"}) {
    EXPECT_FALSE(decide_team_worker_approval(kNotAWorker, approval(tool, R"({"path":"a"})")).has_value()) << tool;
  }
}

// Every fault in an "Edit" request is a malformed refusal naming it.
TEST(TeamWorkerApprovalTest, MalformedEditsAreRefused) {
  // Array faults name the index, so `["a",1]` is reported at `verifiedPaths[1]`. U+3000, the
  // ideographic space, counts as blank, so the test for blanks goes beyond ASCII. A `grantRoot` of
  // the wrong type is a malformed change, not a persistent grant.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pathCorrelationError":"no preceding item"})", "file-change path correlation failed: no preceding item"},
      {R"({"pathCorrelationError":""})", "file-change path correlation error is malformed"},
      {R"({"pathCorrelationError":3})", "file-change path correlation error is malformed"},
      {R"({"verifiedPaths":"a"})", "verifiedPaths is not an array"},
      {R"({"verifiedPaths":["a",1]})", "verifiedPaths[1] is not a string"},
      {R"({"verifiedPaths":[" "]})", "verifiedPaths[0] is blank"},
      {R"({"path":5})", "file-change path is not a string"},
      {R"({"path":"\u3000"})", "file-change path is blank"},
      {R"({"fileChanges":[]})", "fileChanges is not an object"},
      {R"({"fileChanges":{" ":{}}})", "fileChanges contains a blank source path"},
      {R"({"fileChanges":{"a.cpp":"update"}})", "file change for `a.cpp` is not an object"},
      {R"({"fileChanges":{"a.cpp":{"move_path":3}}})", "file change for `a.cpp` has a non-string move destination"},
      {R"({"fileChanges":{"a.cpp":{"move_path":" "}}})", "file change for `a.cpp` contains a blank move destination"},
      {R"({"path":"a.cpp","grantRoot":7})", "grantRoot is not a string"},
  };
  // This worker allows any list that names a path, so a row with a usable `a.cpp` can be refused
  // only because of its fault.
  BoundWorker worker;
  for (const auto& [input, reason] : cases) {
    auto decision = decide_team_worker_approval(worker.check(), approval("Edit", input));
    ASSERT_TRUE(decision.has_value()) << input;
    EXPECT_FALSE(decision->allowed) << input;
    EXPECT_EQ(decision->classification, "malformed_file_change") << input;
    EXPECT_EQ(decision->classification_reason, reason) << input;
    EXPECT_EQ(decision->message, std::string("Team file change denied (malformed): ") + reason) << input;
  }
  // Sources and move destinations together, sorted and unique.
  auto moved = extract_file_change_paths(
      approval("Edit", R"({"fileChanges":{"b":{"move_path":"a"},"c":{"move_path":null}},"path":"b"})"));
  ASSERT_TRUE(moved.has_value());
  // The input yields sources `b` and `c`, destination `a` and `path` `b`. The null `move_path`
  // adds nothing, and the second `b` is dropped.
  EXPECT_EQ(*moved, (std::vector<std::string>{"a", "b", "c"}));
  // A tool other than "Edit" gives an empty list, not an error, even when its input has a `path`.
  EXPECT_TRUE(extract_file_change_paths(approval("Bash", R"({"path":"a"})"))->empty());
}

// The decision's message is sent as `reason` and its classification reason as
// `classificationReason`; the run id and the allowed flag are left out. The comparison is on text,
// so key order and the escaping of quotes count as well.
TEST(TeamWorkerApprovalTest, PayloadOfTheTeamEvent) {
  const CodexTeamDecision decision{"run-1", "denied \"x\"", false, {"a", "b"}, "why", "file_change"};
  EXPECT_EQ(build_team_approval_payload("Edit", decision),
            R"({"toolName":"Edit","paths":["a","b"],"classification":"file_change","classificationReason":"why","reason":"denied \"x\""})");
}

}  // namespace
}  // namespace qz::agents::codex
