/*
 * Checks the values a session is started with and builds the texts that follow from them: the
 * branch name, the start context and the roll-back report. The functions share no state and do not
 * call one another; they have in common only the limits and character tests of the detail
 * namespace. Isolation passes from free text to one of two fixed words, and a recovery request is
 * then checked against the word "worktree". A refused value comes back as a failure with its text,
 * never as a silently corrected value.
 */
#include "sessions/start_provisioning.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/json/writer.hpp"
#include "core/overload.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::sessions {
namespace start_provisioning_detail {

constexpr std::string_view kIsolationRefusal = "isolation must be either `shared` or `worktree`";
constexpr std::size_t kMaxModelBytes = 256;
constexpr std::size_t kMaxSlugLength = 32;

// Covers C0, DEL and the C1 range 128 to 159. It takes a code point because C1 controls are two
// bytes long in UTF-8.
bool is_control(char32_t code_point) { return code_point <= 31 || (code_point >= 127 && code_point <= 159); }

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every key needs a value after it, so an absent text is written as null; an empty text stays ""
// and remains distinguishable.
void write_optional(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

}  // namespace start_provisioning_detail

Result<std::string, std::string> normalize_session_isolation(const std::optional<std::string>& requested,
                                                             bool fallback_requested,
                                                             const std::optional<WorktreeReadiness>& readiness) {
  using namespace start_provisioning_detail;
  // Only an absent request defaults to "shared". A blank one trims to "" and is refused below.
  const std::string_view isolation = requested ? trim_white_space(*requested) : std::string_view("shared");
  if (isolation == "shared") return std::string("shared");
  if (isolation != "worktree") return fail(std::string(kIsolationRefusal));
  // Without the fall-back the readiness is not looked at, so a project that is not ready still
  // yields "worktree" here.
  if (!fallback_requested) return std::string("worktree");
  if (!readiness) return fail(std::string("Worktree readiness is required for automatic shared fallback"));
  // The generic lambda takes the three "not ready" alternatives, since the exact overloads win for
  // the other two. An alternative added to the variant would therefore end up as "shared" without
  // a compile error.
  return std::visit(Overload{
                        [](const readiness::ProbeFailed& failed) -> Result<std::string, std::string> {
                          // A failed probe does not show whether the project is ready, so it is an
                          // error and not a reason to fall back.
                          return fail("Couldn't verify the opened project for disk admission: " + failed.message);
                        },
                        [](const readiness::Ready&) -> Result<std::string, std::string> {
                          return std::string("worktree");
                        },
                        [](const auto&) -> Result<std::string, std::string> { return std::string("shared"); },
                    },
                    *readiness);
}

Result<bool, std::string> validate_exact_worktree_recovery(bool must_reuse, std::string_view isolation,
                                                           const std::optional<std::string>& resume_worktree_path,
                                                           const std::optional<std::string>& resume_branch) {
  // False means only that recovery was not asked for. Once the flag is set the answer is true or a
  // failure, so a caller cannot slip into a fresh worktree by mistake. The path and branch are
  // checked as text; whether they exist is not tested here.
  if (!must_reuse) return false;
  const bool present = resume_worktree_path && !is_blank(*resume_worktree_path) && resume_branch &&
                       !is_blank(*resume_branch);
  if (trim_white_space(isolation) == "worktree" && present) return true;
  return fail(std::string(
      "Exact worktree recovery requires worktree isolation plus a non-empty existing path and branch."));
}

Result<std::optional<std::string>, std::string> validate_target_effort_override(
    const std::optional<std::string>& override_label, std::optional<std::string> fallback) {
  // The fallback is passed on unchecked; the letters rule applies to the override alone.
  if (!override_label) return fallback;
  // Full lower-casing: a capital I with a dot becomes "i" and a combining
  // dot, so it never passes for an ASCII label.
  std::string lowered = to_full_unicode_lower(*override_label);
  // The test runs over bytes, so any non-ASCII letter fails along with digits and hyphens: "High"
  // becomes "high", while "x-high" is refused.
  const bool letters = !lowered.empty() && std::ranges::all_of(lowered, [](char c) { return c >= 'a' && c <= 'z'; });
  if (!letters) return fail(std::string("targetEffortOverride must be a non-empty alphabetic effort label."));
  return std::optional<std::string>(std::move(lowered));
}

Result<std::optional<std::string>, std::string> validate_target_model_override(
    const std::optional<std::string>& model) {
  using namespace start_provisioning_detail;
  if (!model) return std::optional<std::string>();
  const std::string refusal = "targetModelOverride must be a non-empty model ID without whitespace.";
  const std::string_view text = *model;
  // The limit counts bytes, so a model name with multi-byte characters reaches it with fewer than
  // 256 characters.
  if (text.empty() || text.size() > kMaxModelBytes) return fail(refusal);
  // Steps by whole code points, because white space and controls beyond ASCII cannot be recognised
  // from single bytes. Malformed UTF-8 is refused with the same text.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return fail(refusal);
    const char32_t code_point = utf8_code_point(text, i, length);
    if (is_white_space(code_point) || is_control(code_point)) return fail(refusal);
    i += length;
  }
  return model;
}

std::string session_start_rollback_incomplete_error(std::string_view session_id,
                                                    const std::optional<std::string>& worktree_path,
                                                    const std::optional<std::string>& branch,
                                                    bool durable_rollback_complete, bool worktree_removed,
                                                    bool branch_removed) {
  using namespace start_provisioning_detail;
  // The prefix is in place before the writer starts and the object is appended to it, so the
  // result as a whole is not JSON; a reader has to take off the text up to and including the first
  // colon.
  std::string out = "sessionStartRollbackIncomplete:";
  json::Writer writer(out);
  writer.begin_object();
  writer.key("code");
  writer.string("sessionStartRollbackIncomplete");
  writer.key("message");
  writer.string(
      "The session could not start and its exact provisional workspace could not be fully rolled back. It was "
      "preserved for review; retry only after resolving it.");
  writer.key("sessionId");
  writer.string(session_id);
  writer.key("worktreePath");
  write_optional(writer, worktree_path);
  writer.key("branch");
  write_optional(writer, branch);
  writer.key("durableRollbackComplete");
  writer.boolean(durable_rollback_complete);
  writer.key("worktreeRemoved");
  writer.boolean(worktree_removed);
  writer.key("branchRemoved");
  writer.boolean(branch_removed);
  writer.end_object();
  return out;
}

std::optional<std::pair<std::string, std::string>> worktree_identity_pair(
    bool skip, const std::optional<std::string>& worktree_path, const std::optional<std::string>& branch) {
  if (skip) return std::nullopt;
  // An absent path and an empty one give the same pair, so equal pairs do not prove that both
  // sides had a worktree.
  return std::pair(worktree_path.value_or(""), branch.value_or(""));
}

// With the id "3f2a9c1e-77b0" and the name "Fix: Login  Page!" the result is
// "qz/3f2a9c1e-fix-login-page". Bytes are examined one by one, so both bytes of an "é" count as
// separators and "Café au" gives "caf-au".
std::string derive_worktree_branch_name(std::string_view session_id, std::string_view name) {
  using namespace start_provisioning_detail;
  std::string slug;
  bool pending_hyphen = false;
  for (const char c : to_full_unicode_lower(name)) {
    if (!is_ascii_alnum(c)) {
      pending_hyphen = true;
      continue;
    }
    // A hyphen is written only when another letter or digit follows and something precedes it.
    // That merges runs and drops separators at both ends.
    if (pending_hyphen && !slug.empty()) slug.push_back('-');
    pending_hyphen = false;
    slug.push_back(c);
  }
  // The cut can fall just behind a hyphen: 31 letters, a space and another word leave the hyphen
  // as character 32. The loop after it removes that hyphen, so the slug is then 31 long.
  if (slug.size() > kMaxSlugLength) slug.resize(kMaxSlugLength);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Ids are ASCII, so eight bytes are eight characters.
  const std::string_view prefix = session_id.substr(0, 8);
  return fmt::format("qz/{}-{}", prefix, slug.empty() ? std::string("session") : slug);
}

std::optional<std::string> compose_start_context(const std::optional<std::string>& context_note,
                                                 const std::optional<std::string>& policy_text) {
  if (!context_note) return policy_text;
  // Only the policy text is tested for being blank. A blank note counts as present and is still
  // joined on.
  if (!policy_text || is_blank(*policy_text)) return context_note;
  return *policy_text + "\n\n" + *context_note;
}

}  // namespace qz::sessions
