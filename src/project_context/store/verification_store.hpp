#pragma once
// The store's verification knowledge: recipes (how something in the project
// is verified; the store only reads them) and runtime proofs (an agent ran a
// check against one exact version of the workspace, and it passed, failed
// or could not run). A proof comes back only for exactly the version it was
// recorded against, and only when it is verified: corroborated, "passed" or
// "failed", with a usable evidence reference. Reads never fail (a failure is
// logged at debug level and gives what it has). Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

struct VerificationRecipe {
  std::string id = {};
  std::string project_key = {};
  std::string workspace_key = {};  // empty for a project-wide recipe
  std::string label = {};
  std::vector<std::string> commands = {};
  std::string kind = {};
  std::string proves = {};
  std::string does_not_prove = {};
  std::vector<std::string> paths = {};
  std::vector<std::string> symbols = {};
  std::string source_fingerprint = {};
};

struct RuntimeProof {
  std::string id = {};
  std::string command_or_check = {};
  std::string outcome = {};  // "passed", "failed" or "unavailable"
  std::string scope = {};
  std::string session_id = {};
  std::string recorded_at = {};
  std::optional<std::string> evidence_ref = {};
  bool corroborated = false;
};

// The exact version a proof is recorded against: a git checkout, or (for a
// workspace without git, `is_git` clear) the workspace generation alone.
struct CheckoutVersion {
  bool is_git = true;
  std::optional<std::string> branch = {};  // none for a detached checkout
  bool detached = false;
  std::string head_commit = {};
  std::int64_t dirty_generation = 0;
  std::uint64_t workspace_generation = 0;
  friend bool operator==(const CheckoutVersion&, const CheckoutVersion&) = default;
};

// A proof with the version it is filed under: for a corroborated one the
// version its command ran against, for the others the version the agent
// reported it on.
struct VersionedRuntimeProof {
  RuntimeProof proof;
  CheckoutVersion version;
};

// A column list: a JSON array of strings, else the pieces between newlines
// and commas, trimmed, empty ones dropped; nothing for a blank text.
[[nodiscard]] std::vector<std::string> decode_text_list(std::string_view text);

// Kind, NUL, label, NUL, the sorted paths joined by ",".
[[nodiscard]] std::string verification_recipe_identity(const VerificationRecipe& recipe);

// The scope's recipes (the workspace's and the project-wide ones), by id;
// with paths, those listing one of them or listing none, path by path until
// `limit` (1 to 500) are collected. A workspace recipe hides a project-wide
// one of the same identity.
[[nodiscard]] std::vector<VerificationRecipe> query_verification_recipes(ContextStore& store,
                                                                         std::string_view project_key,
                                                                         std::string_view workspace_key,
                                                                         const std::vector<std::string>& paths,
                                                                         std::uint32_t limit);

// The fixed label hashed in front of every runtime-proof fingerprint. Frozen:
// another label would change every fingerprint made from now on, and stored
// ones would no longer be made again from their references.
inline constexpr std::string_view kResultFingerprintLabel = "quillarbor-runtime-proof-hash";
static_assert(kResultFingerprintLabel.size() == 29);

// The reference an agent gave with a proof, tied to its session: a trimmed
// "pc-result-sha256:<64 hex>" as it is (its letter case kept), else that
// prefix and the lower-case SHA-256 of the label, the trimmed session and the
// trimmed reference, each pair parted by a zero byte; nothing for a blank
// session, or a blank reference or one of more than 200 characters. The
// report intake and the store both use it.
[[nodiscard]] std::optional<std::string> canonical_result_reference(std::string_view session_id,
                                                                    std::string_view evidence_ref);

// Stores the proof under its id (a second insert replaces the row). Fails
// for a blank project key or an outcome outside the three texts; a proof
// that is uncorroborated, "unavailable" or without a usable reference is
// stored unverified.
Result<void, ProjectContextError> insert_runtime_proof(ContextStore& store, const RuntimeProof& proof,
                                                       std::string_view project_key, std::string_view workspace_key,
                                                       const CheckoutVersion& version);

// The verified proofs of exactly this project, workspace key and version,
// newest first, then by id; at most `limit` (up to 500).
[[nodiscard]] std::vector<RuntimeProof> query_runtime_proofs(ContextStore& store, std::string_view project_key,
                                                             std::string_view workspace_key,
                                                             const CheckoutVersion& version, std::uint32_t limit);

}  // namespace qz::project_context
