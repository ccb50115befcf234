/*
 * Checks the question shown to a user before a gate is approved, and the records for which no
 * question may be asked. The helpers build a pending approval and then store a digest of its
 * fields in it. The builder recomputes nothing visible to the user unless that digest fits, so the
 * order of filling, sealing and altering a record decides which refusal a test reaches.
 */
#include "orchestration/gates/native_approval_prompt.hpp"

#include <gtest/gtest.h>

#include "orchestration/approvals/approval_request_digest.hpp"

namespace qz::orchestration {
namespace {

NativeApprovalView bound(std::string kind) {
  NativeApprovalView view;
  OrchestrationApproval& a = view.approval;
  a.id = "ap-1";
  a.run_id = "run";
  a.step_id = "build";
  a.attempt = 2;
  a.binding_key = "gate";
  a.kind = std::move(kind);
  a.prompt = "?";
  a.status = "pending";
  // Only tool approvals carry a command, folder, snapshot and timeout. The newline and the
  // backslashes are there to show how the message escapes them.
  if (a.kind == "tool") {
    a.snapshot_sha = "abc123";
    a.command = "make\ntest";
    a.cwd = "C:\\work";
    a.timeout_ms = 5000;
  }
  view.project_path = "/p";
  return view;
}

// Must run after the last intended change to the digested fields; changing one of them later
// leaves a digest that no longer fits.
void seal(NativeApprovalView& view) {
  const auto& a = view.approval;
  std::optional<std::int64_t> timeout;
  if (a.timeout_ms) timeout = static_cast<std::int64_t>(*a.timeout_ms);
  // The views point into the approval's own strings, which stay in place during the digest call,
  // and an unset field stays unset instead of becoming empty text.
  auto text = [](const std::optional<std::string>& t) { return t ? std::optional<std::string_view>(*t) : std::nullopt; };
  view.approval.request_hash = approval_request_digest(
      {a.kind, a.run_id, text(a.step_id), a.attempt, text(a.binding_key), text(a.snapshot_sha), text(a.command),
       text(a.cwd), timeout});
}

TEST(NativeApprovalPrompt, StepAndToolQuestionsAreExact) {
  auto step = bound("step");
  seal(step);
  auto asked = build_native_approval_prompt(step, std::nullopt);
  ASSERT_TRUE(asked.has_value()) << asked.error().display();
  EXPECT_EQ(asked->title, "Confirm orchestration step");
  EXPECT_EQ(asked->approve_label, "Approve step");
  EXPECT_EQ(asked->cancel_label, "Cancel");
  EXPECT_EQ(asked->message,
            "Quillarbor is requesting authorization for this exact orchestration step attempt.\n\nApproval ID: "
            "\"ap-1\"\nRun: \"run\"\nStep: \"build\"\nAttempt: 2\nGate: \"gate\"\nBinding SHA-256: " +
                *step.approval.request_hash + "\n\nApprove only if every value above matches your intent.");

  auto tool = bound("tool");
  seal(tool);
  auto command = build_native_approval_prompt(tool, std::nullopt);
  ASSERT_TRUE(command.has_value()) << command.error().display();
  EXPECT_EQ(command->approve_label, "Allow command once");
  // The fragment runs into the closing sentence, so it also fixes the order of the tool lines and
  // that nothing follows the command. Folder and command are quoted and escaped; commit and
  // timeout appear plain.
  EXPECT_NE(command->message.find("Snapshot commit: abc123\nWorking directory: \"C:\\\\work\"\nTimeout: 5000 ms\n"
                                  "Command: \"make\\ntest\"\n\nApprove only"),
            std::string::npos)
      << command->message;
  // Quotes, tabs and the control byte 0x01 are escaped, while 0x7f passes through unchanged.
  EXPECT_EQ(encode_native_approval_field(std::string("a\"\x01\x7f\t", 5)), "\"a\\\"\\u0001\x7f\\t\"");
}

TEST(NativeApprovalPrompt, ARecordThatDoesNotBindWhatItShowsIsRefused) {
  const std::string refused = "Database error: Invalid orchestration request: ";
  auto tampered = bound("tool");
  seal(tampered);
  // The command changes after sealing, so the stored digest still belongs to the old one.
  tampered.approval.command = "rm -rf /";
  auto changed = bound("tool");
  seal(changed);
  // Status is not among the digested fields, so the digest still fits and the refusal comes from
  // the status alone.
  changed.approval.status = "rejected";
  auto merge = bound("merge");
  seal(merge);
  auto unbound = bound("step");
  // The key is removed before sealing, so the digest fits the record and the refusal is about the
  // missing field.
  unbound.approval.binding_key.reset();
  seal(unbound);
  struct Case {
    NativeApprovalView view;
    std::optional<MergeFrontier> frontier;
    std::string error;
  };
  // The two merge cases differ only in the frontier: without one the snapshot is missing, and with
  // one the approval still lacks its source branch.
  const Case cases[] = {
      {tampered, std::nullopt, "approval ap-1 has an invalid durable request binding"},
      {changed, std::nullopt, "approval ap-1 is rejected, not pending"},
      {unbound, std::nullopt, "native approval is missing bindingKey"},
      {merge, std::nullopt, "merge approval requires a backend-derived merge snapshot"},
      {merge, MergeFrontier{"a", "b", "main"}, "merge approval writer has no durable source branch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto asked = build_native_approval_prompt(c.view, c.frontier);
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error().display(), refused + c.error);
  }
}

}  // namespace
}  // namespace qz::orchestration
