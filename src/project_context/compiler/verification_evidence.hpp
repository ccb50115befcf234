#pragma once
// The verification step of retrieval: which checks already passed or failed
// on exactly the checkout the agent is looking at (each runtime proof of
// that version becomes a verification candidate of its own, linked to the
// recipes whose commands it ran), and the claims touching the paths of the
// recipes that concern the task's paths. Blocking.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/candidate_set.hpp"
#include "project_context/store/verification_store.hpp"

namespace qz::project_context {

// What the live state says of the checkout's identity.
struct LiveCheckoutState {
  bool is_git = false;
  std::optional<std::string> branch = {};
  std::optional<std::string> head = {};
  bool detached = false;
  std::int64_t dirty_generation = 0;
  std::uint64_t workspace_generation = 0;  // 0 when unknown
  bool incomplete = false;
};

// The exact version of the checkout, or nothing when it is not known: an
// unknown workspace generation, an incomplete state, a git state without
// HEAD, a branch named while detached or none named while attached, or a
// non-git state naming a branch, a HEAD or a detachment.
[[nodiscard]] std::optional<CheckoutVersion> live_checkout_version(const LiveCheckoutState& state);

// "branch main at HEAD 0123456789ab, dirty generation 3, workspace
// generation 7" ("detached checkout at HEAD ..."), or "non-Git workspace
// generation 5".
[[nodiscard]] std::string checkout_version_text(const CheckoutVersion& version);

// The recipes, in list order, one of whose commands in canonical form is
// the proof's command.
[[nodiscard]] std::vector<const VerificationRecipe*> match_recipes_for_proof(
    const std::vector<VerificationRecipe>& recipes, const RuntimeProof& proof);

[[nodiscard]] ContextCandidate runtime_proof_candidate(const RuntimeProof& proof, const CheckoutVersion& version,
                                                       const std::vector<const VerificationRecipe*>& recipes,
                                                       std::string_view workspace_key);

struct VerificationStepInput {
  std::string_view project_key = {};
  std::string_view workspace_key = {};
  bool verification_phase = false;
  std::optional<CheckoutVersion> version = {};
  const std::vector<std::string>* changed_paths = nullptr;
  const std::vector<std::string>* seed_paths = nullptr;
  // Whether the retrieval's budget still holds; asked before each proof.
  std::function<bool()> in_budget = {};
};

void retrieve_verification_evidence(ContextStore& store, const VerificationStepInput& input, CandidateSet& set);

}  // namespace qz::project_context
