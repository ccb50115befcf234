/*
 * Turns the file listing and the per-file text records into claims, graph nodes and edges. Each
 * derive function walks the context's files and appends to the shared collection; those that need
 * file content get it through extract_text_evidence, which test pairing does not. The
 * graph-building steps hand claims, nodes and edges to push_generic_item, which enforces the caps,
 * while policies add claims alone. File nodes are not made here: edges name them by an id computed
 * from the path. The functions do not read one another's output, but their order decides which
 * meets a cap first.
 */
#include "project_context/evidence/generic/generic_derivation.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/text_safety.hpp"

namespace qz::project_context {

namespace {

// Tried in this order by first_listed_target, so an earlier entry wins: `src/util` finds
// `src/util.ts` before `src/util.js`. The dot is included because the entry is appended to the
// path as it stands.
constexpr std::array<std::string_view, 24> kReferenceExtensions = {
    ".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".rs",   ".py", ".go",   ".rb", ".java", ".kt",
    ".swift", ".c", ".h", ".cpp", ".cs", ".json", ".toml", ".yaml", ".yml", ".md", ".css", ".scss"};
constexpr std::array<std::string_view, 6> kIndexSuffixes = {"/index.ts", "/index.tsx", "/index.js",
                                                            "/mod.rs",   "/__init__.py", "/main.rs"};
// Lower-case and without the dot, to match the lowered result of file_extension. A file with one
// of these extensions is skipped before its shebang is looked at.
constexpr std::array<std::string_view, 61> kKnownTextExtensions = {
    "rs",  "ts",   "tsx",  "js",    "jsx",  "mjs",  "cjs",  "py",   "go",     "rb",  "java", "kt",  "kts",
    "swift", "c",  "h",    "cc",    "cpp",  "hpp",  "cs",   "php",  "scala",  "clj", "ex",   "exs", "erl",
    "lua", "dart", "vue",  "svelte", "sh",  "bash", "zsh",  "ps1",  "sql",    "html", "css", "scss", "less",
    "json", "jsonc", "toml", "yaml", "yml", "xml",  "ini",  "conf", "cfg",    "env", "md",   "mdx", "txt",
    "rst", "proto", "graphql", "gql", "gradle", "bat", "cmd", "mk", "lock"};
constexpr std::array<std::string_view, 10> kNegativePolicyWords = {"must not", "never", "do not", "don't", "avoid",
                                                                   "forbidden", "no", "not", "cannot", "can't"};

constexpr std::size_t kReferenceFileLimit = 1500;
constexpr std::size_t kTargetsPerFile = 16;
constexpr std::size_t kCommandLimit = 60;
constexpr std::size_t kGroupLimit = 24;

std::string_view derivation_directory(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view derivation_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty segments are dropped, so leading, trailing and doubled slashes do not count: `/src//a/`
// gives `src`, `a`. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string file_id(const GenericScanContext& context, std::string_view path) {
  return build_graph_node_id(NodeKind::kFile, context.project_key, context.workspace_key, path);
}

GraphEdge derived_edge(EdgeKind kind, std::string from, std::string to, std::string_view provenance,
                       std::string source_fingerprint, float confidence) {
  return make_provider_edge(kind, std::move(from), std::move(to), "generic:" + std::string(provenance), confidence,
                            source_fingerprint);
}

bool is_listed(const GenericScanContext& context, std::string_view path) { return context.by_path.contains(path); }

// Returns the first listed path in three rounds: the candidate itself, the candidate plus an
// extension, then the candidate as a directory holding an index file. With both `lib/io.ts` and
// `lib/io/index.ts` listed, `lib/io` gives `lib/io.ts`.
std::optional<std::string> first_listed_target(const GenericScanContext& context, const std::string& candidate) {
  if (is_listed(context, candidate)) return candidate;
  std::string probe;
  const auto listed_with = [&](std::string_view suffix) {
    probe.assign(candidate).append(suffix);
    return is_listed(context, probe);
  };
  for (const auto extension : kReferenceExtensions) {
    if (listed_with(extension)) return probe;
  }
  for (const auto suffix : kIndexSuffixes) {
    if (listed_with(suffix)) return probe;
  }
  return std::nullopt;
}

std::string_view strip_reference_punctuation(std::string_view token) {
  constexpr std::string_view kPunctuation = "\"'(),:;`";
  while (!token.empty() && kPunctuation.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
  while (!token.empty() && kPunctuation.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
  return token;
}

std::vector<StoredEvidence> sample_file_references(const GenericScanContext& context,
                                                   const std::vector<std::string>& paths) {
  std::vector<StoredEvidence> evidence;
  for (std::size_t i = 0; i < paths.size() && i < 8; ++i) {
    evidence.push_back(make_evidence_ref(context, paths[i], std::nullopt, context.content_hash_of(paths[i]), "file"));
  }
  return evidence;
}

}  // namespace

// Cuts at the first dot, not the last, so an infix such as `.test` or `.spec` goes with the
// extension and test_file_stem needs no case for it.
std::string generic_file_stem(std::string_view path) {
  const auto name = derivation_file_name(path);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Prefixes are tried before suffixes and the first fit is returned. A stem with no marker comes
// back whole, so `App.test.tsx` yields `app`; the result is lower-case to match the keys
// derive_test_pairs builds.
std::optional<std::string> test_file_stem(std::string_view path) {
  const std::string stem = to_ascii_lower(generic_file_stem(path));
  if (stem.empty()) return std::nullopt;
  if (stem.size() > 5) {
    for (const std::string_view prefix : {"test_", "test-", "spec_", "spec-"}) {
      if (stem.starts_with(prefix)) return stem.substr(5);
    }
  }
  // The separated forms come before the bare ones. A rest under two characters is refused:
  // `a_test` leaves `a` for `_test` and again for `test`, so the whole stem `a_test` is returned.
  for (const std::string_view suffix : {"_test", "-test", "_spec", "-spec", "test", "spec"}) {
    if (!stem.ends_with(suffix) || suffix.size() >= stem.size()) continue;
    std::string rest = stem.substr(0, stem.size() - suffix.size());
    while (!rest.empty() && (rest.back() == '_' || rest.back() == '-')) rest.pop_back();
    if (rest.size() >= 2) return rest;
  }
  return stem;
}

// Counts the steps up from one directory to the common ancestor and down to the other.
// `src/core/a.ts` and `src/ui/b.ts` share `src`, giving 2 + 2 - 2 = 2; files in one directory give
// 0.
std::size_t directory_distance(std::string_view a, std::string_view b) {
  const auto first = path_segments(derivation_directory(a));
  const auto second = path_segments(derivation_directory(b));
  std::size_t common = 0;
  while (common < first.size() && common < second.size() && first[common] == second[common]) ++common;
  return first.size() + second.size() - 2 * common;
}

// Works on text alone with a stack of segments: `src/a` with `../b/c` pops `a` and gives
// `src/b/c`. Returns nothing when `..` would climb above the workspace root or when no segment is
// left.
std::optional<std::string> resolve_relative_reference(std::string_view base_directory, std::string_view reference) {
  std::vector<std::string_view> stack = path_segments(base_directory);
  for (const auto segment : path_segments(reference)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (stack.empty()) return std::nullopt;
      stack.pop_back();
      continue;
    }
    stack.push_back(segment);
  }
  if (stack.empty()) return std::nullopt;
  std::string joined;
  for (const auto segment : stack) {
    if (!joined.empty()) joined.push_back('/');
    joined += segment;
  }
  return joined;
}

// Keeps the original case, so callers must lower it before comparing. Dotfiles such as `.env` and
// names ending in a dot have none.
std::optional<std::string> file_extension(std::string_view path) {
  const auto name = derivation_file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// Must accept the files that declared_commands_of can parse: derive_declared_commands skips the
// rest before asking for their text.
bool is_command_source_file(std::string_view path) {
  const auto name = to_ascii_lower(derivation_file_name(path));
  if (name == "makefile" || name == "cargo.toml" || name == "gnumakefile" || name == "package.json") return true;
  return is_ci_workflow_path(path) || is_policy_file(path);
}

// The first pass groups non-test files by lower-case stem, the second looks up each test's stem
// and picks one source. The stored pointers refer into `*context.files`, which must not change
// meanwhile. Without any pair no claim is made.
void derive_test_pairs(const GenericScanContext& context, GenericCollection& collection) {
  std::map<std::string, std::vector<const WorkspaceFile*>, std::less<>> stems;
  for (const auto& file : *context.files) {
    if (file.classification != "test") stems[to_ascii_lower(generic_file_stem(file.path))].push_back(&file);
  }
  std::vector<GraphEdge> edges;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& file : *context.files) {
    if (file.classification != "test") continue;
    const auto stem = test_file_stem(file.path);
    if (!stem) continue;
    const auto found = stems.find(*stem);
    if (found == stems.end()) continue;
    // The nearest directory wins and the smaller path breaks a tie, so the choice does not depend
    // on listing order. For `src/ui/button.test.ts`, `src/ui/button.ts` at distance 0 beats
    // `lib/button.ts` at distance 3.
    const WorkspaceFile* best = nullptr;
    std::size_t best_distance = 0;
    for (const WorkspaceFile* source : found->second) {
      const std::size_t distance = directory_distance(file.path, source->path);
      if (best == nullptr || distance < best_distance || (distance == best_distance && source->path < best->path)) {
        best = source;
        best_distance = distance;
      }
    }
    edges.push_back(derived_edge(EdgeKind::kTests, file_id(context, file.path), file_id(context, best->path),
                                 "test_naming_proximity", file.content_hash, 0.7F));
    pairs.emplace_back(file.path, best->path);
  }
  if (pairs.empty()) return;
  std::string listed;
  std::vector<std::string> paths;
  // The text names ten pairs and the claim's paths cover sixteen, up to 32 entries; the count in
  // the text still covers all.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i < 10) listed += (i > 0 ? "; " : "") + pairs[i].first + " -> " + pairs[i].second;
    if (i < 16) {
      paths.push_back(pairs[i].first);
      paths.push_back(pairs[i].second);
    }
  }
  const std::string text = std::to_string(pairs.size()) +
                           " test file(s) pair with a same-stem source file by naming and directory proximity: " +
                           listed + ".";
  push_generic_item(collection,
                    make_generic_claim(context, ClaimType::kVerification, text, false, std::move(paths), 0.905F,
                                       ClaimStatus::kProvisional, {}, ""),
                    {}, std::move(edges));
}

// All edges go under a single claim at the end, so a stop part-way still reports what was found
// until then.
void derive_path_references(const GenericScanContext& context, GenericCollection& collection,
                            const sync::CancellationToken& cancel) {
  std::vector<GraphEdge> edges;
  std::size_t files_with_text = 0;
  for (const auto& file : *context.files) {
    // Checked before each file, not within one. The flag tells that references may be missing even
    // when no node or edge cap was hit.
    if (files_with_text >= kReferenceFileLimit || cancel.is_cancelled() || context.budget_spent()) {
      collection.graph_capped = true;
      break;
    }
    const auto& kind = file.classification;
    // These five classes are also the ones read_record collects path tokens for; extend both lists
    // together, or the new class yields no tokens.
    if (kind != "ci" && kind != "test" && kind != "docs" && kind != "source" && kind != "policy") continue;
    const auto record = extract_text_evidence(*context.evidence, file);
    if (!record) continue;
    ++files_with_text;
    if (record->path_tokens_truncated) collection.graph_capped = true;
    const auto directory = derivation_directory(file.path);
    std::set<std::string, std::less<>> targets;
    for (const auto& raw : record->path_tokens) {
      if (targets.size() >= kTargetsPerFile) break;
      const auto token = strip_reference_punctuation(raw);
      if (token.size() < 3 || token.find('/') == std::string_view::npos || token.find("://") != std::string_view::npos) {
        continue;
      }
      std::vector<std::string> candidates;
      if (token.starts_with("./") || token.starts_with("../")) {
        if (auto resolved = resolve_relative_reference(directory, token)) candidates.push_back(std::move(*resolved));
      } else {
        // A bare token may be rooted at the workspace or at the file's directory, and the
        // workspace is tried first. In `src/app.ts`, `util/io` tries `util/io` and then
        // `src/util/io`, each with the suffixes of first_listed_target.
        std::string_view bare = token;
        while (bare.starts_with('/')) bare.remove_prefix(1);
        candidates.emplace_back(bare);
        if (!directory.empty()) {
          if (auto resolved = resolve_relative_reference(directory, token)) candidates.push_back(std::move(*resolved));
        }
      }
      for (const auto& candidate : candidates) {
        auto target = first_listed_target(context, candidate);
        if (!target) continue;
        // A file that refers to itself gets no edge, but the search ends there all the same: the
        // next candidate is tried only when this one resolves to nothing.
        if (*target != file.path) targets.insert(std::move(*target));
        break;
      }
    }
    for (const auto& target : targets) {
      edges.push_back(derived_edge(EdgeKind::kImportsOrDependsOn, file_id(context, file.path), file_id(context, target),
                                   "textual_path_reference", file.content_hash, 0.6F));
    }
  }
  if (edges.empty()) return;
  const std::string text = std::to_string(edges.size()) + " textual path reference(s) across " +
                           std::to_string(files_with_text) +
                           " file(s) resolve to indexed files. Resolution is by path lookup only \u2014 no language "
                           "parsing and no inferred symbols.";
  push_generic_item(collection,
                    make_generic_claim(context, ClaimType::kDependency, text, false, {}, 0.895F,
                                       ClaimStatus::kProvisional, {}, ""),
                    {}, std::move(edges));
}

void derive_declared_commands(const GenericScanContext& context, GenericCollection& collection) {
  std::vector<std::pair<const WorkspaceFile*, DeclaredCommand>> commands;
  for (const auto& file : *context.files) {
    if (commands.size() >= kCommandLimit) {
      collection.graph_capped = true;
      break;
    }
    if (!is_command_source_file(file.path)) continue;
    const auto record = extract_text_evidence(*context.evidence, file);
    if (!record) continue;
    for (const auto& command : record->commands) commands.emplace_back(&file, command);
  }
  // The limit above is tested between files, so one file can overshoot it: 50 commands followed by
  // 20 make 70, cut here to 60.
  if (commands.size() > kCommandLimit) commands.resize(kCommandLimit);
  for (const auto& [file, command] : commands) {
    auto node = make_generic_node(context, NodeKind::kBuildTarget, file->path + "#" + command.name, command.name,
                                  file->path, file->content_hash, 0.85F);
    // Copies the node's id, so it has to be built before the node is moved into the collection.
    auto edge = derived_edge(EdgeKind::kDefines, file_id(context, file->path), node.id, "declared_command",
                             file->content_hash, 0.85F);
    // The record already cut long commands to 200 characters plus `...`; cutting such a text again
    // keeps the same 200 and adds the dots anew, so it does not change.
    const std::string text = "Declared " + std::string(command.kind) + " `" + command.name + "` in `" + file->path +
                             "`: `" + truncate_chars_with_ellipsis(command.command, 200) +
                             "`. Recorded as evidence only; Project Context never executes project commands.";
    const float confidence = std::min(0.99F, 0.915F + (command.inferred ? 0.0F : 0.03F));
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kVerification, text, false, {file->path}, confidence,
                                         command.inferred ? ClaimStatus::kProvisional : ClaimStatus::kVerified,
                                         {make_evidence_ref(context, file->path, command.line, file->content_hash,
                                                            "configuration")},
                                         file->content_hash),
                      {std::move(node)}, {std::move(edge)});
  }
}

void derive_project_policies(const GenericScanContext& context, GenericCollection& collection) {
  for (const auto& file : *context.files) {
    if (!is_policy_file(file.path)) continue;
    const auto record = extract_text_evidence(*context.evidence, file);
    if (!record) continue;
    if (record->policy_sentences_truncated) collection.graph_capped = true;
    const auto slash = file.path.rfind('/');
    // A policy file applies to its own directory: `web/AGENTS.md` is scoped to `web/`, and one at
    // the root is project-wide with no paths.
    const bool scoped = slash != std::string::npos && slash > 0;
    const std::string directory = scoped ? file.path.substr(0, slash) : std::string();
    const std::string scope_text = scoped ? "scoped to " + directory + "/" : "project-wide";
    for (const auto& sentence : record->policy_sentences) {
      const std::string neutral = neutralize_untrusted_instructions(sentence.text);
      const std::string words = normalize_words(neutral);
      // normalize_words puts single spaces around each word, so padding the search word matches
      // whole words only: `no` is not found in `note`.
      const bool negative = std::any_of(kNegativePolicyWords.begin(), kNegativePolicyWords.end(), [&](auto word) {
        return words.find(" " + std::string(word) + " ") != std::string::npos;
      });
      const std::string text = "Project policy [" + file.path + ":" + std::to_string(sentence.line) + ", " +
                               scope_text + "]: " + neutral;
      collection.claims.push_back(make_generic_claim(
          context, ClaimType::kConstraint, text, negative,
          scoped ? std::vector<std::string>{directory} : std::vector<std::string>{}, 0.945F, ClaimStatus::kVerified,
          {make_evidence_ref(context, file.path, sentence.line, file.content_hash, "policy")}, file.content_hash));
    }
  }
}

// Groups files by unknown extension and by shebang line; a script with an unknown extension lands
// in both. The maps are sorted, so the 24 groups kept are the first by name, not the largest.
void derive_file_types_and_interpreters(const GenericScanContext& context, GenericCollection& collection) {
  std::map<std::string, std::vector<std::string>, std::less<>> types;
  std::map<std::string, std::vector<std::string>, std::less<>> interpreters;
  for (const auto& file : *context.files) {
    const auto extension = file_extension(file.path);
    const std::string lowered = extension ? to_ascii_lower(*extension) : std::string();
    if (extension &&
        std::find(kKnownTextExtensions.begin(), kKnownTextExtensions.end(), lowered) != kKnownTextExtensions.end()) {
      continue;
    }
    const auto record = extract_text_evidence(*context.evidence, file);
    // `#!/bin/sh -e` gives the interpreter `/bin/sh -e`: arguments stay, so different flags form
    // separate groups. A file without a record is still counted by type below.
    if (record && record->first_line && record->first_line->starts_with("#!")) {
      const std::string interpreter(trim_white_space(std::string_view(*record->first_line).substr(2)));
      if (!interpreter.empty()) interpreters[interpreter].push_back(file.path);
    }
    types[extension ? lowered : std::string("<none>")].push_back(file.path);
  }
  std::size_t groups = 0;
  for (const auto& [type, paths] : types) {
    if (groups++ >= kGroupLimit) break;
    const std::string text = std::to_string(paths.size()) + " file(s) of unrecognized type `" + type +
                             "` are indexed as generic text: " + join_sample_paths(paths, 8) +
                             ". No symbols or syntax relationships were inferred for them.";
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kObservation, text, false, paths, 0.92F,
                                         ClaimStatus::kVerified, sample_file_references(context, paths), ""),
                      {}, {});
  }
  groups = 0;
  for (const auto& [interpreter, paths] : interpreters) {
    if (groups++ >= kGroupLimit) break;
    const std::string text =
        "Executable script(s) declaring interpreter `" + interpreter + "`: " + join_sample_paths(paths, 8) + ".";
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kEnvironment, text, false, paths, 0.945F,
                                         ClaimStatus::kVerified, sample_file_references(context, paths), ""),
                      {}, {});
  }
}

}  // namespace qz::project_context
