/*
 * Turns recorded check results and verification recipes into context candidates. The live state of
 * the checkout is first reduced to a version, or to nothing when it is incomplete or contradicts
 * itself; proofs are queried for that version, linked to the recipes that run the same command,
 * and merged into the set as claims. A second step works without a version: it finds recipes for
 * the task's paths and brings in claims on the paths those recipes name. The caller's budget is
 * asked during the first step.
 */
#include "project_context/compiler/verification_evidence.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/verification_command.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {
namespace {

constexpr std::uint32_t kProofsRead = 40;
constexpr std::uint32_t kAllRecipesRead = 120;
constexpr std::uint32_t kPathRecipesRead = 40;
constexpr std::uint32_t kRecipeClaimsRead = 40;
constexpr std::size_t kPathsKept = 48;
constexpr std::size_t kHeadShown = 12;

// Maps the stored word to a fixed phrase, ignoring case and outer white space, so arbitrary
// outcome text is not copied into the claim.
std::string outcome_phrase(std::string_view outcome) {
  const std::string word = to_ascii_lower(trim_white_space(outcome));
  if (word == "unavailable") return "was unavailable";
  if (word == "passed" || word == "failed") return word;
  return "had an unrecognized outcome";
}

// A blank scope or "." does not point at a particular path, so none is attached to the claim.
std::optional<std::string> proof_scope_path(std::string_view scope) {
  const std::string_view trimmed = trim_white_space(scope);
  if (trimmed.empty() || trimmed == ".") return std::nullopt;
  return normalize_relative_path(trimmed);
}

void push_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// Gives a version only for a state that is complete and consistent. A workspace generation of 0
// counts as unknown.
std::optional<CheckoutVersion> live_checkout_version(const LiveCheckoutState& state) {
  if (state.workspace_generation == 0 || state.incomplete) return std::nullopt;
  if (!state.is_git) {
    // A folder outside Git cannot have a branch, a head or a detached state, so such a mix is
    // refused.
    if (state.detached || state.branch || state.head) return std::nullopt;
    return CheckoutVersion{.is_git = false, .workspace_generation = state.workspace_generation};
  }
  if (!state.head || is_blank(*state.head) || state.dirty_generation < 0) return std::nullopt;
  CheckoutVersion version{.head_commit = std::string(trim_white_space(*state.head)),
                          .dirty_generation = state.dirty_generation,
                          .workspace_generation = state.workspace_generation};
  const bool has_branch = state.branch && !is_blank(*state.branch);
  // Exactly one of the two must hold. A named branch with the detached flag set is a
  // contradiction, and neither of them leaves the position unknown; both cases make the two sides
  // equal.
  if (has_branch == state.detached) return std::nullopt;
  if (has_branch) {
    version.branch = std::string(trim_white_space(*state.branch));
  } else {
    version.detached = true;
  }
  return version;
}

// For branch "main" and head "0123456789abcdef" this gives "branch main at HEAD 0123456789ab,
// dirty generation 2, workspace generation 7". The text is shown in the claim and also hashed for
// its fingerprint and evidence, so a change of wording changes those hashes.
std::string checkout_version_text(const CheckoutVersion& version) {
  if (!version.is_git) return "non-Git workspace generation " + std::to_string(version.workspace_generation);
  std::string text = version.detached || !version.branch ? "detached checkout" : "branch " + *version.branch;
  text += " at HEAD ";
  text += utf8_leading_characters(version.head_commit, kHeadShown);
  text += ", dirty generation " + std::to_string(version.dirty_generation);
  text += ", workspace generation " + std::to_string(version.workspace_generation);
  return text;
}

// The pointers lead into the given vector, which must outlive them and not be changed meanwhile.
// Recipe commands are made canonical here, while the proof's command is compared as stored and so
// must already be in key form; a recipe command with no canonical form matches nothing.
std::vector<const VerificationRecipe*> match_recipes_for_proof(const std::vector<VerificationRecipe>& recipes,
                                                               const RuntimeProof& proof) {
  std::vector<const VerificationRecipe*> matched;
  for (const auto& recipe : recipes) {
    const bool runs_it = std::any_of(recipe.commands.begin(), recipe.commands.end(), [&](const std::string& command) {
      const auto canonical = canonicalize_verification_command(command);
      return canonical && canonical_command_key(*canonical) == proof.command_or_check;
    });
    if (runs_it) matched.push_back(&recipe);
  }
  return matched;
}

// The claim names the version it was observed at, which limits it to that state of the checkout.
// Its paths start with the proof's own scope, followed by those of the matched recipes without
// repeats.
ContextCandidate runtime_proof_candidate(const RuntimeProof& proof, const CheckoutVersion& version,
                                         const std::vector<const VerificationRecipe*>& recipes,
                                         std::string_view workspace_key) {
  const std::string version_text = checkout_version_text(version);
  const std::string_view scope = trim_white_space(proof.scope);
  const std::optional<std::string> scope_path = proof_scope_path(proof.scope);

  ContextCandidate candidate;
  candidate.id = "runtime-proof-" + proof.id;
  candidate.kind = ClaimKind::kVerification;
  // Set whatever the outcome was: a failed run is also an established fact, and the text says how
  // it ended.
  candidate.state = ClaimState::kVerified;
  candidate.authority = 4;
  candidate.confidence = 0.9;
  candidate.text = "At " + version_text + ", `" + std::string(trim_white_space(proof.command_or_check)) + "` " +
                   outcome_phrase(proof.outcome) + ".";
  if (!scope.empty()) candidate.text += " Reported scope: " + std::string(scope) + ".";
  if (scope_path) candidate.paths.push_back(*scope_path);
  for (const auto* recipe : recipes) {
    for (const auto& path : recipe->paths) push_once(candidate.paths, path);
    for (const auto& symbol : recipe->symbols) push_once(candidate.symbols, symbol);
    candidate.verification_recipe_ids.push_back(recipe->id);
  }
  if (version.is_git) candidate.revision = version.head_commit;
  candidate.source_fingerprint = crypto::sha256_hex(version_text);
  candidate.workspace_key = std::string(workspace_key);
  candidate.updated_at = proof.recorded_at;

  std::string hashed = proof.command_or_check;
  for (const std::string* part : {&proof.outcome, &proof.scope, &version_text}) {
    // The zero byte keeps the parts apart, so "ab" with "c" does not hash like "a" with "bc". It
    // has to be added as a character; as a string literal it would count as empty and add nothing.
    hashed += '\0';
    hashed += *part;
  }
  CandidateEvidence evidence;
  evidence.path = scope_path;
  evidence.revision = version_text;
  evidence.content_hash = crypto::sha256_hex(hashed);
  evidence.source_type = "runtime_proof";
  evidence.source_uri = "activity:" + proof.evidence_ref.value_or("missing");
  candidate.evidence = {std::move(evidence)};
  return candidate;
}

void retrieve_verification_evidence(ContextStore& store, const VerificationStepInput& input, CandidateSet& set) {
  // A lasting empty list for the references below to bind to when the input has no paths.
  static const std::vector<std::string> kNone;
  const auto& changed = input.changed_paths != nullptr ? *input.changed_paths : kNone;
  const auto& seeds = input.seed_paths != nullptr ? *input.seed_paths : kNone;
  if (input.version) {
    const auto proofs =
        query_runtime_proofs(store, input.project_key, input.workspace_key, *input.version, kProofsRead);
    std::vector<VerificationRecipe> recipes;
    if (!proofs.empty()) {
      // Read once for all proofs, with an empty path list, and skipped when there is no proof to
      // match.
      recipes = query_verification_recipes(store, input.project_key, input.workspace_key, {}, kAllRecipesRead);
    }
    for (const auto& proof : proofs) {
      // Asked before each proof; without a callback there is no limit. Stopping here leaves the
      // recipe step below to run.
      if (input.in_budget && !input.in_budget()) break;
      ContextCandidate candidate =
          runtime_proof_candidate(proof, *input.version, match_recipes_for_proof(recipes, proof), input.workspace_key);
      // Marks the candidate for the value gate, which adds 1.2 for it and compares its backquoted
      // command with those already accepted.
      candidate.verification_hit = true;
      set.merge(std::move(candidate));
    }
  }

  std::vector<std::string> paths;
  if (input.verification_phase && !changed.empty()) {
    // Changed paths go first, so the cut at the limit takes seeds before them: 40 changed paths
    // and 20 other seeds leave all 40 and the first 8 seeds. Outside the verification phase,
    // changed paths are not used at all.
    paths = changed;
    for (const auto& seed : seeds) push_once(paths, seed);
    if (paths.size() > kPathsKept) paths.resize(kPathsKept);
  } else {
    paths = seeds;
  }
  std::vector<std::string> recipe_paths;
  for (const auto& recipe :
       query_verification_recipes(store, input.project_key, input.workspace_key, paths, kPathRecipesRead)) {
    for (const auto& path : recipe.paths) {
      // Leaves the inner loop only; once the list is full, later recipes stop at their first path.
      if (recipe_paths.size() >= kPathsKept) break;
      push_once(recipe_paths, path);
    }
  }
  if (!recipe_paths.empty()) {
    // The hit flag goes on these claims too, so they count as found through verification just like
    // the proofs.
    set.merge_claims(
        read_claims_for_paths(store, input.project_key, input.workspace_key, recipe_paths, kRecipeClaimsRead),
        {.verification_hit = true});
  }
}

}  // namespace qz::project_context
