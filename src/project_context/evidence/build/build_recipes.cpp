/*
 * Turns commands declared in a workspace's manifests into evidence: it reads files inside the
 * root, sorts commands into kinds, and appends claims, graph nodes and edges to a shared
 * BuildCollection. A manifest should pass through read_workspace_file before its recipes are
 * declared, because that call records the fingerprint which the recipe's nodes and edges later
 * look up by path. The kind chosen by classification selects the wording of what a green run does
 * and does not prove. No command is run here.
 */
#include "project_context/evidence/build/build_recipes.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/text_safety.hpp"

namespace qz::project_context {

namespace {

struct KindNeedles {
  std::string_view kind;
  std::array<std::string_view, 12> needles;
};

// Order decides, because the first matching row wins: `test:e2e` also contains `test` but is
// caught as integration, and `cargo test` is caught as backend before the bare `test` of the unit
// row. Moving the unit row to the top would swallow both.
constexpr std::array<KindNeedles, 5> kKindNeedles = {{
    {"integration", {"integration", "e2e", "playwright", "cypress"}},
    {"backend", {"cargo test", "cargo nextest", "go test", "pytest"}},
    {"static",
     {"lint", "clippy", "eslint", "tsc", "typecheck", "type-check", "fmt", "format", "audit", "build", "compile",
      "check"}},
    {"unit", {"test", "vitest", "jest", "spec"}},
    {"runtime", {"dev", "start", "serve", "preview", "deploy"}},
}};

// Compares paths exactly, so callers need the normalised path that read_workspace_file returned. A
// path that was not recorded yields an empty fingerprint, not an error.
std::string fingerprint_of(const BuildCollection& collection, const std::string& path) {
  for (const auto& [file, fingerprint] : collection.files) {
    if (file == path) return fingerprint;
  }
  return {};
}

}  // namespace

// Returns nothing when the path cannot be normalised or the contained read fails; in both cases
// the collection stays unchanged.
std::optional<WorkspaceText> read_workspace_file(BuildCollection& collection, const std::filesystem::path& root,
                                                 std::string_view relative) {
  auto path = normalize_evidence_path(relative);
  if (!path) return std::nullopt;
  // The read reaches past the 512 KiB of text that is kept, so a file of up to 1 MiB arrives whole
  // and is fingerprinted by its full content. An edit beyond the kept text therefore still changes
  // the fingerprint.
  auto read = read_contained_file(root, *path, kContentFingerprintLimit + 1);
  if (!read.has_value()) return std::nullopt;
  const auto fingerprint = fingerprint_contained_file(*read);
  // A file read twice keeps its first entry, so recipes declared from it during one run share one
  // fingerprint even if it changes in between.
  if (std::none_of(collection.files.begin(), collection.files.end(),
                   [&](const auto& entry) { return entry.first == *path; })) {
    collection.files.emplace_back(*path, fingerprint);
  }
  const std::string_view bytes(read->bytes);
  return WorkspaceText{std::move(*path), to_valid_utf8(bytes.substr(0, kBuildTextByteLimit))};
}

// Name and command are searched as one text, so either can decide: name `check` with command `make
// all` gives "static". Text without a known needle gives "manual".
std::string classify_verification_kind(std::string_view name, std::string_view command) {
  std::string text = std::string(name) + " " + std::string(command);
  // Only ASCII is lowered; bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8
  // characters intact. The unsigned parameter matters because tolower is undefined for negative
  // values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  for (const auto& rule : kKindNeedles) {
    for (const auto needle : rule.needles) {
      // Rows with fewer than 12 needles end in empty views. Searching for an empty needle succeeds
      // at position 0, so without this test the first row would match every command.
      if (!needle.empty() && text.find(needle) != std::string::npos) return std::string(rule.kind);
    }
  }
  return "manual";
}

// The kinds here must match those in kKindNeedles; "manual" and any unknown kind get the last,
// weakest statement.
std::string_view recipe_proves_text(std::string_view kind) {
  if (kind == "unit") return "the covered units behave as their assertions specify";
  if (kind == "static") return "the declared static check completed successfully";
  if (kind == "backend") return "the tests selected by the declared backend command pass in the current toolchain";
  if (kind == "runtime") return "the declared runtime command completed or stayed running as configured";
  if (kind == "integration")
    return "the tests selected by the declared integration command pass in its configured harness";
  return "only that the declared command completed successfully";
}

std::string_view recipe_does_not_prove_text(std::string_view kind) {
  if (kind == "unit") return "integration behaviour, runtime wiring, or anything outside the mocked seams";
  if (kind == "static") return "that any behaviour is correct at runtime, or that any test passes";
  if (kind == "backend") return "frontend behaviour, packaging, or platform-specific runtime paths";
  if (kind == "runtime") return "that the covered paths are correct on other platforms or under load";
  if (kind == "integration") return "production runtime behaviour, real credentials, or user-visible UI state";
  return "any specific behaviour; the outcome must be read before it is trusted";
}

// The NUL separators keep command boundaries in the hash: {"a b"} and {"a", "b"} get different
// ids. The id keeps the first 16 hex digits, 64 bits of the digest.
std::string verification_recipe_id(std::string_view label, const std::vector<std::string>& commands) {
  std::string text(label);
  text += '\0';
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) text += '\0';
    text += commands[i];
  }
  return "recipe-" + crypto::sha256_hex(text).substr(0, 16);
}

// The manifest's own path comes first in the claim's paths, followed by the extra paths without
// repeats.
StoredClaim build_manifest_claim(const ContextScope& scope, std::string claim_type, std::string text,
                                 const std::string& path, const std::vector<std::string>& extra_paths) {
  std::vector<std::string> paths = {path};
  for (const auto& extra : extra_paths) {
    if (std::find(paths.begin(), paths.end(), extra) == paths.end()) paths.push_back(extra);
  }
  return make_evidence_claim(scope, "build",
                             {.claim_type = std::move(claim_type),
                              .text = std::move(text),
                              .authority = ClaimAuthority::kLiveSource,
                              .confidence = 0.9,
                              .status = "verified",
                              .paths = std::move(paths)},
                             make_evidence_ref("manifest", "file://" + path, path));
}

// Adds one item per distinct recipe, holding a claim, four nodes and three edges. The id covers
// only label and commands, so the same pair found in a second file is dropped and the first source
// path stays.
void declare_verification_recipe(BuildCollection& collection, const ContextScope& scope, const std::string& source_path,
                                 std::string_view label, const std::vector<std::string>& commands,
                                 const std::string& kind) {
  // With 64 ids held, a further call adds nothing and marks the collection as truncated.
  if (collection.declared_recipes.size() >= kBuildRecipeLimit) {
    collection.truncated = true;
    return;
  }
  if (commands.empty()) return;
  const auto neutral = neutralize_untrusted_instructions(label);
  // The id is built from the neutralised label, the same text the nodes and the claim show.
  const auto id = verification_recipe_id(neutral, commands);
  if (std::find(collection.declared_recipes.begin(), collection.declared_recipes.end(), id) !=
      collection.declared_recipes.end()) {
    return;
  }
  const auto fingerprint = fingerprint_of(collection, source_path);
  collection.declared_recipes.push_back(id);
  auto with_path = [&](GraphNode node) {
    node.path = source_path;
    return node;
  };
  EvidenceItem item;
  auto recipe = with_path(make_keyed_node(scope, NodeKind::kVerificationRecipe, id, neutral, 0.95F, fingerprint));
  auto target = with_path(
      make_keyed_node(scope, NodeKind::kBuildTarget, source_path + "#" + neutral, neutral, 0.95F, fingerprint));
  auto file = make_file_node(scope.project_key, scope.workspace_key, source_path, fingerprint);
  // Keyed by the recipe id, so each recipe gets its own warning node, worded with the same limits
  // as the claim below.
  auto false_green = with_path(make_keyed_node(
      scope, NodeKind::kKnownFalseGreen, "false-green:" + id,
      "green `" + neutral + "` does not prove " + std::string(recipe_does_not_prove_text(kind)), 0.85F, fingerprint));
  item.edges.push_back(
      make_evidence_edge(EdgeKind::kRequiresVerification, file, recipe, "build:declared_command", 0.9F, fingerprint));
  item.edges.push_back(
      make_evidence_edge(EdgeKind::kBuilds, target, recipe, "build:declared_command", 0.9F, fingerprint));
  item.edges.push_back(
      make_evidence_edge(EdgeKind::kWarnsAbout, false_green, recipe, "build:false_green", 0.85F, fingerprint));
  // Joined for display only: {"make", "make test"} reads `make && make test`. The id was computed
  // from the separate commands.
  std::string joined;
  for (std::size_t i = 0; i < commands.size(); ++i) joined += (i > 0 ? " && " : "") + commands[i];
  item.claim = build_manifest_claim(scope, "verification",
                                    "Declared " + kind + " verification `" + neutral + "`: `" + joined + "`. Proves " +
                                        std::string(recipe_proves_text(kind)) + ". Does not prove " +
                                        std::string(recipe_does_not_prove_text(kind)) + ".",
                                    source_path, {});
  // The nodes are moved last because the edges above are built from them.
  item.nodes = {std::move(recipe), std::move(target), std::move(file), std::move(false_green)};
  collection.items.push_back(std::move(item));
}

// Keyed by path and name, as in `coverage:package.json:jest`. This neither consults nor fills
// declared_recipes, so the recipe limit and the duplicate check do not apply: each call appends an
// item.
void record_coverage_requirement(BuildCollection& collection, const ContextScope& scope, const std::string& source_path,
                                 const std::string& name) {
  EvidenceItem item;
  auto node = make_keyed_node(scope, NodeKind::kConstraint, "coverage:" + source_path + ":" + name,
                              "coverage requirement", 0.8F);
  node.path = source_path;
  item.nodes.push_back(std::move(node));
  item.claim = build_manifest_claim(scope, "constraint",
                                    "`" + source_path + "` declares a coverage requirement via `" + name + "`.",
                                    source_path, {});
  collection.items.push_back(std::move(item));
}

}  // namespace qz::project_context
