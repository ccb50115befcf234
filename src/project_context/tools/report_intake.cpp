/*
 * Checks what an agent reports at the end of its work and turns it into records.
 * collect_reported_observations validates each observation, drops repeats and builds a provisional
 * claim with evidence references, noting a reason for each one it discards. collect_runtime_proofs
 * handles reported command results separately and marks one verified only when the command ledger
 * has a matching entry. Reported claim and command texts are redacted before they enter a record.
 */
#include "project_context/tools/report_intake.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/verification_command.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/text_safety.hpp"
#include "project_context/tools/workspace_containment.hpp"
#include "project_context/tools/workspace_git_head.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;


// A fresh identifier: the word, "-" and the 32 hex digits of a random UUID.
std::string fresh_id(std::string_view word) {
  std::string uuid = ids::new_uuid_v4();
  std::erase(uuid, '-');
  return std::string(word) + "-" + uuid;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes outside ASCII can have as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Trimmed, secrets redacted, instruction-like text neutralised, white space
// runs made single spaces.
std::string normalize_reported_text(std::string_view text) {
  const std::string cleaned = neutralize_untrusted_instructions(utils::redact_secrets_in_text(trim_white_space(text)));
  std::string out;
  for (const auto word : split_white_space(cleaned)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Only the error code decides, so a directory passes as well as a file, and a path that cannot be
// examined counts as absent. Symbolic links are followed.
bool file_exists(const std::string& root, std::string_view relative) {
  std::error_code error;
  (void)fs::status(fs::path(root) / fs::path(std::string(relative)), error);
  return !error;
}

// A set reason means the claim was refused; the normalised text is filled in either way.
struct CheckedClaim {
  std::string text;
  std::optional<std::string> reason;
};

// The first failed check decides the reason, so the order of the checks is visible to the agent.
// The claim's length is measured after normalisation, in characters rather than bytes.
CheckedClaim validate_reported_observation(const ObservationInput& observation, const std::string& root) {
  CheckedClaim checked{.text = normalize_reported_text(observation.claim), .reason = std::nullopt};
  auto refuse = [&](std::string_view reason) {
    checked.reason = std::string(reason);
    return checked;
  };
  if (checked.text.empty()) return refuse("empty_claim");
  if (utf8_char_count(checked.text) > kClaimCharLimit) return refuse("claim_too_long");
  if (observation.paths.size() > kObservationPathLimit) return refuse("unsupported_or_stale");
  for (const auto& path : observation.paths) {
    if (!contained_relative_path(path, root)) return refuse("path_outside_workspace");
  }
  if (observation.evidence.size() > kObservationEvidenceLimit) return refuse("unsupported_or_stale");
  const bool blank_root = is_blank(root);
  for (const auto& item : observation.evidence) {
    // Evidence without a path has nothing on disk to compare with and passes.
    if (!item.path) continue;
    const auto path = contained_relative_path(*item.path, root);
    if (!path) return refuse("path_outside_workspace");
    // Without a root only the containment check above applies; existence and fingerprint cannot be
    // tested.
    if (blank_root) continue;
    if (!file_exists(root, *path)) return refuse("unsupported_or_stale");
    if (!item.commit_or_fingerprint || is_blank(*item.commit_or_fingerprint)) continue;
    const std::string_view cited = trim_white_space(*item.commit_or_fingerprint);
    // The cited value may be the file's present fingerprint or the current head commit, compared
    // as a whole. The head is read only when the fingerprint differs, which spares the look-up in
    // the common case of a matching file.
    if (fingerprint_contained_path(fs::path(root), *path) == cited) continue;
    const auto head = read_workspace_git_head(root).head;
    if (!head || *head != cited) return refuse("unsupported_or_stale");
  }
  return checked;
}

// A contained path gives a source like "agent_report:src/a.cpp"; without one it stays
// "agent_report". The revision is the agent's redacted value, or the content hash when that is
// missing or blank.
EvidenceRef build_reported_evidence_ref(const EvidenceInput& item, const std::string& root,
                                        const std::string& captured_at) {
  EvidenceRef ref;
  ref.id = fresh_id("ev");
  ref.source_type = "agent_report";
  ref.source_uri = "agent_report";
  if (item.path) {
    if (auto path = contained_relative_path(*item.path, root)) {
      ref.source_uri += ":" + *path;
      // Must come before the next line, which moves the path away.
      if (!is_blank(root)) ref.content_hash = fingerprint_contained_path(fs::path(root), *path);
      ref.path = std::move(*path);
    }
  }
  ref.line_start = item.line;
  ref.line_end = item.line;
  if (item.commit_or_fingerprint) {
    std::string redacted = utils::redact_secrets_in_text(*item.commit_or_fingerprint);
    if (!is_blank(redacted)) ref.revision = std::move(redacted);
  }
  if (!ref.revision) ref.revision = ref.content_hash;
  ref.captured_at = captured_at;
  return ref;
}

AgentObservation build_agent_observation(const ObservationInput& input, std::string claim_text,
                                         const BridgeGrant& grant, const std::string& root,
                                         const std::string& task_outcome, const GitHeadState& head) {
  const std::string recorded_at = time::iso_millis(std::chrono::system_clock::now());
  Claim claim;
  claim.id = fresh_id("claim");
  claim.claim_type = parse_observation_kind(input.kind);
  // Hashed before the text is moved into the claim. It is the same digest that
  // collect_reported_observations uses to find repeats.
  claim.source_fingerprint = crypto::sha256_hex(claim_text);
  claim.claim_text = std::move(claim_text);
  claim.negative_knowledge = input.negative_knowledge;
  claim.scope.project_key = grant.project_key;
  claim.scope.workspace_key = grant.workspace_key;
  for (const auto& path : input.paths) {
    if (claim.scope.paths.size() >= kObservationPathLimit) break;
    if (auto contained = contained_relative_path(path, root)) claim.scope.paths.push_back(std::move(*contained));
  }
  for (const auto& symbol : input.symbols) {
    // Surplus symbols are cut off silently, whereas too many paths or evidence items already made
    // validation refuse the observation.
    if (claim.scope.symbols.size() >= kObservationSymbolLimit) break;
    // Trimmed again after redaction, since replacing part of the text can leave white space at its
    // ends.
    std::string cleaned(trim_white_space(utils::redact_secrets_in_text(trim_white_space(symbol))));
    if (!cleaned.empty()) claim.scope.symbols.push_back(std::move(cleaned));
  }
  // Authority, confidence and status are fixed here and do not depend on the report, so an agent
  // cannot raise the standing of its own claim.
  claim.authority = SourceType::kAgentObservation;
  claim.confidence = 0.5F;
  claim.status = ClaimStatus::kProvisional;
  for (const auto& item : input.evidence) {
    if (claim.evidence_refs.size() >= kObservationEvidenceLimit) break;
    claim.evidence_refs.push_back(build_reported_evidence_ref(item, root, recorded_at));
  }
  claim.created_at = recorded_at;
  claim.updated_at = recorded_at;
  if (input.verification_recipe) {
    std::string recipe = normalize_reported_text(*input.verification_recipe);
    if (!recipe.empty()) claim.verification_recipe_ids.push_back(std::move(recipe));
  }
  return AgentObservation{.id = fresh_id("obs"),
                          .project_key = grant.project_key,
                          .workspace_key = grant.workspace_key,
                          .agent_id = grant.agent_id,
                          .session_id = grant.session_id,
                          .task_outcome = task_outcome,
                          .claim = std::move(claim),
                          .branch = head.branch,
                          .head = head.head,
                          .recorded_at = recorded_at,
                          .schema_version = 4};
}

}  // namespace

std::string normalize_task_outcome(std::string_view outcome) {
  const std::string word = lower_ascii(trim_white_space(outcome));
  // " Completed " becomes "completed", while "done" or an empty text becomes "partial".
  return word == "completed" || word == "failed" ? word : "partial";
}

ClaimType parse_observation_kind(const std::optional<std::string>& kind) {
  if (!kind) return ClaimType::kObservation;
  const std::string word = lower_ascii(trim_white_space(*kind));
  static const std::vector<std::pair<std::string_view, ClaimType>> kKinds = {
      {"architecture", ClaimType::kArchitecture}, {"constraint", ClaimType::kConstraint},
      {"landmine", ClaimType::kLandmine},         {"decision", ClaimType::kDecision},
      {"verification", ClaimType::kVerification}, {"environment", ClaimType::kEnvironment},
      {"dependency", ClaimType::kDependency}};
  for (const auto& [name, type] : kKinds) {
    if (word == name) return type;
  }
  // Unknown words land here, and so does "observation" itself, which is why the table does not
  // list it.
  return ClaimType::kObservation;
}

ReportedObservations collect_reported_observations(const ReportInput& report, const BridgeGrant& grant) {
  ReportedObservations out;
  const std::string task_outcome = normalize_task_outcome(report.task_outcome);
  const std::string root = workspace_root_of(grant.workspace_path, grant.project_path);
  // Read once, so that all accepted observations of a report carry the same branch and head.
  const GitHeadState head = read_workspace_git_head(root);
  std::set<std::string> accepted_digests;
  for (std::size_t i = 0; i < report.observations.size(); ++i) {
    // The limit applies to the position in the report, not to the number accepted, so refused
    // items use up places too. Each surplus item still gets its own entry with its index.
    if (i >= kReportedItemLimit) {
      out.discarded.push_back({.index = i, .reason = "too_many_observations"});
      continue;
    }
    const ObservationInput& observation = report.observations[i];
    auto checked = validate_reported_observation(observation, root);
    if (checked.reason) {
      out.discarded.push_back({.index = i, .reason = std::move(*checked.reason)});
      continue;
    }
    // The digest is entered only after validation, so a refused claim does not turn a later valid
    // one into a duplicate. As it covers the normalised text alone, claims that differ only in
    // spacing, kind or paths count as the same.
    if (!accepted_digests.insert(crypto::sha256_hex(checked.text)).second) {
      out.discarded.push_back({.index = i, .reason = "duplicate"});
      continue;
    }
    out.accepted.push_back(
        build_agent_observation(observation, std::move(checked.text), grant, root, task_outcome, head));
  }
  return out;
}

// Splits proofs into verified and provisional ones. Those beyond the limit, with an unknown
// outcome or with an empty command are left out without a note, unlike discarded observations.
RuntimeProofs collect_runtime_proofs(const std::vector<RuntimeProofInput>& proofs, const BridgeGrant& grant,
                                     agents::CommandResultLedger& ledger) {
  RuntimeProofs out;
  // Without both keys a proof cannot be matched to a project and workspace, so it stays
  // provisional.
  const bool scoped = !is_blank(grant.project_key) && !is_blank(grant.workspace_key);
  const std::size_t examined = std::min(proofs.size(), kReportedItemLimit);
  for (std::size_t i = 0; i < examined; ++i) {
    const RuntimeProofInput& proof = proofs[i];
    // Compared exactly: "Passed" or a value with a space around it is skipped, not normalised as
    // the task outcome is.
    if (proof.outcome != "passed" && proof.outcome != "failed" && proof.outcome != "unavailable") continue;
    std::string command(trim_white_space(utils::redact_secrets_in_text(trim_white_space(proof.command_or_check))));
    if (command.empty()) continue;
    RuntimeProofRecord record{
        .id = fresh_id("proof"),
        .command_or_check = std::move(command),
        .outcome = proof.outcome,
        .scope = std::string(trim_white_space(utils::redact_secrets_in_text(trim_white_space(proof.scope)))),
        .session_id = grant.session_id,
        .recorded_at = time::iso_millis(std::chrono::system_clock::now()),
        .evidence_ref = std::nullopt,
        .verified = false};
    const auto key = verification_command_key(record.command_or_check);
    // Verification needs a recognised command, a reference to a result and a scope. The ledger is
    // asked with the reported outcome as well, so a match covers more than the command.
    if (key && proof.evidence_ref && scoped) {
      auto provenance = ledger.match(grant.session_id, *proof.evidence_ref, *key, proof.outcome,
                                     trim_white_space(grant.project_key), trim_white_space(grant.workspace_key));
      if (provenance) {
        // A verified record takes its command from the key and its scope from the ledger's entry,
        // replacing the agent's wording. The scope is copied before the provenance is moved below.
        record.command_or_check = *key;
        record.scope = provenance->scope;
        record.evidence_ref = canonical_result_reference(grant.session_id, *proof.evidence_ref);
        record.verified = true;
        record.provenance = std::move(provenance);
        out.verified.push_back(std::move(record));
        continue;
      }
    }
    // An unmatched proof is kept as the agent's word alone: verified stays false and the result
    // reference it gave is not stored.
    out.provisional.push_back(std::move(record));
  }
  return out;
}

}  // namespace qz::project_context
