#pragma once
// What the build provider's collectors share during one run: the collection
// they fill, the reader of workspace files (only regular files that resolve
// inside the workspace: a manifest linked into the user's home never flows
// into claims and prompts), and the builders of verification recipes (a
// command someone can run to check the workspace, what a green run proves
// and what it does not), manifest claims and coverage requirements.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project_context/evidence/evidence_items.hpp"

namespace qz::project_context {

inline constexpr std::size_t kBuildRecipeLimit = 64;
inline constexpr std::size_t kBuildTextByteLimit = 512 * 1024;

struct BuildCollection {
  std::vector<EvidenceItem> items;
  std::vector<std::pair<std::string, std::string>> files;  // path, fingerprint; in order of first read
  std::vector<std::string> declared_recipes;
  bool truncated = false;
};

struct WorkspaceText {
  std::string path;  // normalised
  std::string text;  // the first 512 KiB, decoded
};

// The file at `relative` under `root`, recorded in the collection's files.
[[nodiscard]] std::optional<WorkspaceText> read_workspace_file(BuildCollection& collection,
                                                               const std::filesystem::path& root,
                                                               std::string_view relative);

// "integration", "backend", "static", "unit", "runtime" or "manual" by the
// first needle found in the lower-cased "name command".
[[nodiscard]] std::string classify_verification_kind(std::string_view name, std::string_view command);
[[nodiscard]] std::string_view recipe_proves_text(std::string_view kind);
[[nodiscard]] std::string_view recipe_does_not_prove_text(std::string_view kind);
[[nodiscard]] std::string verification_recipe_id(std::string_view label, const std::vector<std::string>& commands);

void declare_verification_recipe(BuildCollection& collection, const ContextScope& scope, const std::string& source_path,
                                 std::string_view label, const std::vector<std::string>& commands,
                                 const std::string& kind);
[[nodiscard]] StoredClaim build_manifest_claim(const ContextScope& scope, std::string claim_type, std::string text,
                                               const std::string& path, const std::vector<std::string>& extra_paths);
void record_coverage_requirement(BuildCollection& collection, const ContextScope& scope, const std::string& source_path,
                                 const std::string& name);

}  // namespace qz::project_context
