/*
 * Builds the text of a native confirmation dialog from a stored approval, refusing any record that
 * is incomplete or no longer matches its binding. The shared fields are checked and the request
 * digest recomputed first; then the branch for the approval's kind adds its own checks, lines,
 * title and button label. The message is assembled last, so a refusal never yields a partial
 * prompt.
 */
#include "orchestration/gates/native_approval_prompt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "orchestration/approvals/approval_request_digest.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/proofs/merge_approval_binding.hpp"

namespace qz::orchestration {
namespace native_approval_prompt_detail {

constexpr std::string_view kClosing = "Approve only if every value above matches your intent.";

// Returns a view into the given optional, which must outlive it; here the approval does.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace native_approval_prompt_detail

// Quotes and escapes a value in the style of a JSON string, so that a line break inside it cannot
// start what looks like another labelled line. The text a"b followed by a newline becomes "a\"b\n"
// on one line.
std::string encode_native_approval_field(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<NativeApprovalPrompt> build_native_approval_prompt(const NativeApprovalView& view,
                                                          const std::optional<MergeFrontier>& frontier) {
  using namespace native_approval_prompt_detail;
  const OrchestrationApproval& a = view.approval;
  const auto refuse = [](std::string text) { return fail(invalid_orchestration_request(text)); };
  if (a.status != "pending") return refuse(fmt::format("approval {} is {}, not pending", a.id, a.status));
  // These three optionals are dereferenced for the shared lines below, so they must be present
  // whatever the kind.
  if (!a.step_id) return refuse("native approval is missing stepId");
  if (!a.attempt) return refuse("native approval is missing attempt");
  if (!a.binding_key) return refuse("native approval is missing bindingKey");
  std::optional<std::int64_t> timeout;
  if (a.timeout_ms) timeout = static_cast<std::int64_t>(*a.timeout_ms);
  // Recomputed from the fields as they are now. If a single bound value, such as the command or
  // the timeout, differs from what was hashed, the stored hash should no longer match and the
  // prompt is refused.
  const std::string binding =
      approval_request_digest({a.kind, a.run_id, view_of(a.step_id), a.attempt, view_of(a.binding_key),
                               view_of(a.snapshot_sha), view_of(a.command), view_of(a.cwd), timeout});
  if (!a.request_hash || *a.request_hash != binding) {
    return refuse(fmt::format("approval {} has an invalid durable request binding", a.id));
  }
  std::vector<std::string> lines = {
      "Approval ID: " + encode_native_approval_field(a.id),
      "Run: " + encode_native_approval_field(a.run_id),
      "Step: " + encode_native_approval_field(*a.step_id),
      fmt::format("Attempt: {}", *a.attempt),
      "Gate: " + encode_native_approval_field(*a.binding_key),
      "Binding SHA-256: " + binding,
  };
  NativeApprovalPrompt prompt;
  std::string_view opening;
  if (a.kind == "tool") {
    // A frontier belongs to merges alone, so one passed along with another kind is refused rather
    // than ignored.
    if (frontier) return refuse("tool approval must not include a merge snapshot");
    // The digest accepts absent fields, so a matching hash does not show that these are set. They
    // are checked here before being dereferenced.
    if (!a.snapshot_sha) return refuse("tool approval is missing snapshotSha");
    if (!a.command) return refuse("tool approval is missing command");
    if (!a.cwd) return refuse("tool approval is missing cwd");
    if (!a.timeout_ms) return refuse("tool approval is missing timeoutMs");
    lines.push_back("Snapshot commit: " + *a.snapshot_sha);
    lines.push_back("Working directory: " + encode_native_approval_field(*a.cwd));
    lines.push_back(fmt::format("Timeout: {} ms", *a.timeout_ms));
    lines.push_back("Command: " + encode_native_approval_field(*a.command));
    prompt.title = "Confirm orchestration command";
    opening = "Quillarbor is requesting a one-shot authorization for this exact command.";
    prompt.approve_label = "Allow command once";
  } else if (a.kind == "step") {
    if (frontier) return refuse("step approval must not include a merge snapshot");
    prompt.title = "Confirm orchestration step";
    opening = "Quillarbor is requesting authorization for this exact orchestration step attempt.";
    prompt.approve_label = "Approve step";
  } else if (a.kind == "merge") {
    // The frontier comes from the caller, not from the approval record, and is compared with the
    // record below.
    if (!frontier) return refuse("merge approval requires a backend-derived merge snapshot");
    QZ_TRY_VOID(require_orchestration_field(frontier->source_sha, "sourceSha"));
    QZ_TRY_VOID(require_orchestration_field(frontier->target_sha, "targetSha"));
    QZ_TRY_VOID(require_orchestration_field(frontier->target_branch, "targetBranch"));
    if (!view.source_branch) return refuse("merge approval writer has no durable source branch");
    QZ_TRY_VOID(require_orchestration_field(*view.source_branch, "sourceBranch"));
    // For a merge, `snapshot_sha` holds this binding and not a commit id. If the target branch has
    // moved to a new commit since the request, the computed value differs and the old approval is
    // refused.
    const std::string bound =
        compute_merge_approval_binding(frontier->source_sha, frontier->target_sha, frontier->target_branch);
    if (!a.snapshot_sha || *a.snapshot_sha != bound) {
      return refuse(fmt::format("approval {} does not bind the current merge frontier", a.id));
    }
    lines.push_back("Source branch: " + encode_native_approval_field(*view.source_branch));
    lines.push_back("Source commit: " + frontier->source_sha);
    lines.push_back("Target branch: " + encode_native_approval_field(frontier->target_branch));
    lines.push_back("Target commit: " + frontier->target_sha);
    lines.push_back("Project: " + encode_native_approval_field(view.project_path));
    prompt.title = "Confirm orchestration merge";
    opening = "Quillarbor is requesting a one-shot authorization for this exact merge frontier.";
    prompt.approve_label = "Approve merge";
  } else {
    // An unknown kind is refused, so a new kind needs a branch of its own before it can be shown.
    return refuse(fmt::format("unsupported native approval kind {}", a.kind));
  }
  // Opening sentence, field lines and closing sentence, separated by blank lines; the shared
  // fields come before those of the kind.
  prompt.message = fmt::format("{}\n\n{}\n\n{}", opening, fmt::join(lines, "\n"), kClosing);
  return prompt;
}

}  // namespace qz::orchestration
