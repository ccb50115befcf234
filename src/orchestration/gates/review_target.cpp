/*
 * Turns a review request into proof that it still matches the stored run and the repository. The
 * stored run supplies the writer attempt and the gate's route, from which a target record is
 * built; that record then tells the branch check and the merge-base lookup where to run git. Each
 * step stops at its first failure and returns its text, and nothing is kept between calls. The git
 * answers describe only the moment they were read, so they hold no longer than the repository
 * stays unchanged.
 */
#include "orchestration/gates/review_target.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/review/review_snapshot.hpp"
#include "git/review/writer_scope_git.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "orchestration/gates/command_gate_paths.hpp"
#include "orchestration/proofs/writer_path_delta.hpp"
#include "orchestration/records/run_with_steps.hpp"

namespace qz::orchestration {
namespace {

// In bytes and inclusive: output of exactly 65536 still passes. With 40-digit ids plus a line
// feed, 41 bytes each, that leaves room for about 1598 bases.
constexpr std::size_t kMergeBaseCaptureLimit = 65'536;

// A missing executor and a missing key both give nullptr, so callers see one "not set" case. The
// pointer leads into the node and lives only as long as the plan.
const json::Value* route_member(const json::Value& node, std::string_view key) {
  const json::Value* executor = node.find("executor");
  return executor != nullptr ? executor->find(key) : nullptr;
}

std::string no_agent_route(std::string_view gate_id) {
  return fmt::format("Frozen review gate {} has no agent route", gate_id);
}
std::string invalid_effort_route(std::string_view gate_id) {
  return fmt::format("Frozen review gate {} has an invalid effort route", gate_id);
}

// Missing, non-string and blank values all collapse to absent. The result is a copy, so it may
// outlive the JSON it came from.
std::optional<std::string> trimmed_unless_blank(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Missing, null or blank means the reviewer inherits its effort. Another JSON type, such as the
// number 3, is an error here, because trimmed_unless_blank alone would quietly turn it into
// inherit.
Result<std::optional<std::string>, std::string> derived_effort(const json::Value& node, std::string_view gate_id) {
  const json::Value* effort = route_member(node, "effort");
  if (effort == nullptr || effort->is_null()) return std::optional<std::string>{};
  if (!effort->is_string()) return fail(invalid_effort_route(gate_id));
  return trimmed_unless_blank(effort);
}

// Git may echo paths or messages in arbitrary bytes, so the text is made valid UTF-8 before it is
// trimmed and put into an error.
std::string trimmed_err(const git::GitRunOutput& run) {
  return std::string(trim_white_space(to_valid_utf8(run.err)));
}

// Fails only when the runner itself reports an error. A git command that ran and exited non-zero
// comes back as a success value, so each caller must test exit_code and word its own refusal.
Result<git::GitRunOutput, std::string> run_read(const std::string& folder, std::vector<std::string> args,
                                                std::string_view runner_failure) {
  auto run = git::run_contained_git({.folder = folder, .args = std::move(args)}, git::kGitReadLimit);
  if (!run.has_value()) return fail(std::string(runner_failure) + run.error().text);
  return std::move(*run);
}

// The views point into the given text, which must outlive them.
std::vector<std::string_view> split_ascii_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  // Runs one step past the end so that a last piece without trailing white space is still stored.
  // For "ab\ncd\n", i=2 stores "ab", i=5 stores "cd", and at i=6 start is also 6, so no empty
  // piece is added.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_space(text[i])) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

// The returned pointer leads into the plan, so the plan must stay alive and unmodified while the
// node is in use.
const json::Value* find_review_gate_node(const json::Value& plan, std::string_view gate_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return nullptr;
  for (const json::Value& node : *nodes->as_array()) {
    const json::Value* id = node.find("id");
    if (id != nullptr && id->is_string() && *id->as_string() == gate_id) return &node;
  }
  return nullptr;
}

Result<agents::AgentId, std::string> parse_review_agent(std::string_view gate_id, std::string_view agent) {
  if (auto parsed = agents::parse_agent_id_code(agent)) return *parsed;
  return fail(fmt::format("Frozen review gate {} uses unsupported agent {}", gate_id, agent));
}

Result<void, std::string> check_frozen_review_route(const json::Value& node, std::string_view gate_id,
                                                    agents::AgentId agent, const std::optional<std::string>& model,
                                                    const std::optional<std::string>& effort,
                                                    std::uint64_t timeout_ms) {
  const json::Value* route_agent = route_member(node, "agentId");
  if (route_agent == nullptr || !route_agent->is_string()) return fail(no_agent_route(gate_id));
  const std::string_view agent_name = agents::agent_id_code(agent);
  if (*route_agent->as_string() != agent_name) {
    return fail(fmt::format("Review session agent {} differs from frozen route {}", agent_name,
                            *route_agent->as_string()));
  }

  // A missing, non-string or blank frozen model sets no constraint, so whatever model the session
  // has passes. A named one must match exactly, and an absent session model counts as different,
  // since an empty optional never equals a string.
  const json::Value* route_model = route_member(node, "modelId");
  if (route_model != nullptr && route_model->is_string() && !is_blank(*route_model->as_string()) &&
      model != *route_model->as_string()) {
    return fail("Review session model differs from frozen route " + *route_model->as_string());
  }

  // Stricter than the model: when the route leaves effort unset, the session must leave it unset
  // too, and an explicit effort is refused.
  const json::Value* route_effort = route_member(node, "effort");
  if (route_effort == nullptr || route_effort->is_null() ||
      (route_effort->is_string() && is_blank(*route_effort->as_string()))) {
    if (effort) return fail(fmt::format("Review session effort {} differs from frozen route inherit", *effort));
  } else if (route_effort->is_string()) {
    const std::string& frozen = *route_effort->as_string();
    if (effort != frozen) {
      return fail(fmt::format("Review session effort {} differs from frozen route {}", effort.value_or("inherit"),
                              frozen));
    }
  } else {
    return fail(invalid_effort_route(gate_id));
  }

  // The type test has to come first: it rejects negative, fractional and textual timeouts, and
  // unsigned_unchecked below relies on it.
  const json::Value* frozen_timeout = node.find("timeoutMs");
  if (frozen_timeout == nullptr || !frozen_timeout->is_u64()) {
    return fail(fmt::format("Frozen review gate {} has no valid timeout", gate_id));
  }
  if (frozen_timeout->unsigned_unchecked() != timeout_ms) {
    return fail(fmt::format("Review timeout {} differs from frozen gate timeout {}", timeout_ms,
                            frozen_timeout->unsigned_unchecked()));
  }
  return {};
}

// The ids are checked before the database is read, so a malformed request costs no query. The
// writer and node pointers lead into the loaded run, which is why the result takes copies.
Result<PrivateReviewTarget, std::string> resolve_private_review_target(storage::Database& database,
                                                                       const OrchestrationReviewGateInput& input) {
  // An abbreviated id or a ref name could resolve to something else later, and the exact text
  // comparison with git's output further down needs full ids.
  if (!proofs::is_full_object_id(input.source_sha)) {
    return fail(std::string("Review sourceSha must be a full hexadecimal Git object id"));
  }
  if (!proofs::is_full_object_id(input.target_sha)) {
    return fail(std::string("Review targetSha must be a full hexadecimal Git object id"));
  }
  auto detail = get_orchestration_run_with_steps(database, input.run_id);
  if (!detail.has_value()) return fail(detail.error().display());

  const OrchestrationStepAttempt* writer = nullptr;
  for (const auto& step : detail->steps) {
    // Both parts must match, because retries of a step share its node id and differ only in the
    // attempt number.
    if (step.node_id == input.step_id && step.attempt == input.attempt) {
      writer = &step;
      break;
    }
  }
  if (writer == nullptr) {
    return fail(fmt::format("Writer attempt {}:{}:{} does not exist", input.run_id, input.step_id, input.attempt));
  }
  if (!writer->worktree_path) return fail(std::string("The frozen writer attempt has no retained worktree"));
  if (!writer->branch) return fail(std::string("The frozen writer attempt has no source branch"));

  const json::Value* node = find_review_gate_node(detail->run.plan, input.gate_id);
  if (node == nullptr) return fail("Frozen plan has no review gate " + input.gate_id);
  const json::Value* route_agent = route_member(*node, "agentId");
  if (route_agent == nullptr || !route_agent->is_string()) return fail(no_agent_route(input.gate_id));
  QZ_TRY(const agents::AgentId agent, parse_review_agent(input.gate_id, *route_agent->as_string()));
  std::optional<std::string> model = trimmed_unless_blank(route_member(*node, "modelId"));
  QZ_TRY(std::optional<std::string> effort, derived_effort(*node, input.gate_id));
  // The values come from this same node, so this mainly compares the requested timeout. It also
  // refuses padded route text: a frozen "high " is derived as "high", which differs from the
  // untrimmed original.
  QZ_TRY_VOID(check_frozen_review_route(*node, input.gate_id, agent, model, effort, input.timeout_ms));

  return PrivateReviewTarget{.project_path = detail->run.project_path,
                             .writer_worktree_path = *writer->worktree_path,
                             .writer_branch = *writer->branch,
                             .agent = agent,
                             .model = std::move(model),
                             .effort = std::move(effort)};
}

Result<void, std::string> verify_review_branches(const PrivateReviewTarget& target,
                                                 const OrchestrationReviewGateInput& input) {
  // The writer's checkout is examined first, in its own folder; everything from the target branch
  // on runs in the project folder.
  QZ_TRY(const std::string checkout, resolve_command_gate_project_path(target.writer_worktree_path));
  QZ_TRY_VOID(git::check_command_gate_snapshot(checkout, input.source_sha));
  // On a detached HEAD this prints the word HEAD, which then fails the comparison with the
  // recorded branch. The --no-replace-objects flag makes git ignore replacement refs, so an id
  // stands for its real object.
  const auto branch = git::git_stdout_trimmed(checkout, {"--no-replace-objects", "rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch || branch->empty()) return fail(std::string("Cannot resolve the frozen writer branch"));
  if (*branch != target.writer_branch) {
    return fail(fmt::format("Frozen writer checkout moved from branch {} to {}", target.writer_branch, *branch));
  }

  // The name is validated before it is joined into a ref path below. Only the exit code counts;
  // the printed name is ignored.
  QZ_TRY(const auto format, run_read(target.project_path, {"check-ref-format", "--branch", input.target_branch},
                                     "Cannot validate review target branch: "));
  if (format.exit_code != 0) return fail("Review target branch is not a valid branch name: " + input.target_branch);
  // The refs/heads/ prefix keeps a tag or remote branch of the same name from being picked, and
  // ^{commit} demands a commit. Git prints lower-case hex and the comparison is byte for byte, so
  // an upper-case frozen id would count as moved.
  const auto current = git::git_stdout_trimmed(
      target.project_path,
      {"--no-replace-objects", "rev-parse", "--verify", "refs/heads/" + input.target_branch + "^{commit}"});
  if (!current || current->empty()) return fail("Cannot resolve review target branch " + input.target_branch);
  if (*current != input.target_sha) {
    return fail(fmt::format("Review target moved: frozen {}, current {}", input.target_sha, *current));
  }

  // The source was proven in the writer's checkout, but the merge base is computed in the project
  // folder, so both commits must be readable from there.
  for (const auto& [label, sha] : {std::pair<std::string_view, const std::string&>{"source", input.source_sha},
                                   std::pair<std::string_view, const std::string&>{"target", input.target_sha}}) {
    QZ_TRY(const auto present, run_read(target.project_path, {"--no-replace-objects", "cat-file", "-e", sha + "^{commit}"},
                                        fmt::format("Cannot verify review {} object: ", label)));
    if (present.exit_code != 0) {
      return fail(fmt::format("Review {} object {} is not available in the run repository", label, sha));
    }
  }
  return {};
}

Result<ReviewMergeBaseProof, std::string> resolve_private_review_merge_base(const PrivateReviewTarget& target,
                                                                           const OrchestrationReviewGateInput& input) {
  constexpr std::string_view kCannot = "Cannot resolve private review merge base: ";
  QZ_TRY(const auto bases, run_read(target.project_path,
                                    {"--no-replace-objects", "merge-base", "--all", input.target_sha, input.source_sha},
                                    kCannot));
  // Unrelated histories end here: git merge-base exits with 1 and prints nothing when there is no
  // common ancestor.
  if (bases.exit_code != 0) {
    return fail(fmt::format("{}git exited with {}: {}", kCannot, git::writer_scope_exit_status(bases.exit_code),
                            trimmed_err(bases)));
  }
  if (bases.out.size() > kMergeBaseCaptureLimit) {
    return fail(std::string("Private review merge-base proof exceeded its bounded capture limit"));
  }
  if (!is_valid_utf8(bases.out)) return fail(std::string("Private review merge-base proof was not UTF-8"));
  const auto pieces = split_ascii_white_space(bases.out);
  // One id and its line feed give one piece. Two bases give two pieces and are refused, as the
  // proof can name only one commit.
  if (pieces.size() != 1) {
    return fail(std::string("Private review requires exactly one backend-verifiable source/target merge base"));
  }
  const std::string base(pieces.front());
  if (!proofs::is_full_object_id(base)) {
    return fail(std::string("Review mergeBaseSha must be a full hexadecimal Git object id"));
  }
  // The printed id must also lead to a readable commit, so that later work on this base does not
  // start from a missing object.
  QZ_TRY(const auto present, run_read(target.project_path, {"--no-replace-objects", "cat-file", "-e", base + "^{commit}"},
                                      "Cannot verify private review merge-base object: "));
  if (present.exit_code != 0) return fail(fmt::format("Private review merge-base object {} is unavailable", base));
  return ReviewMergeBaseProof{.source_sha = input.source_sha, .target_sha = input.target_sha, .merge_base_sha = base};
}

}  // namespace qz::orchestration
