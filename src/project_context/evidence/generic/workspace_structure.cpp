/*
 * Turns the file listing into graph nodes, edges and a few claims, in two stages. A loop over the
 * files makes file and classification nodes with their edges, and on the way gathers folders,
 * top-level counts, test folders, entry points and configuration paths. The gathered folders then
 * get nodes and edges of their own, and the other collections become claims. Nodes and edges build
 * up in local vectors, bounded by the room left in the collection, and are handed over with the
 * summary claim; the later claims carry none.
 */
#include "project_context/evidence/generic/workspace_structure.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/unicode_case.hpp"

namespace qz::project_context {

namespace {

// Compared with a lower-cased file name, so entries must be lower case: "Program.cs" is found
// through "program.cs".
constexpr std::array<std::string_view, 18> kEntryPointFileNames = {
    "main.rs", "lib.rs",  "main.ts", "main.tsx",    "index.ts", "index.tsx",  "index.js",  "main.js",  "app.ts",
    "app.tsx", "main.py", "__main__.py", "main.go", "program.cs", "main.java", "main.kt", "app.vue", "main.swift"};

constexpr float kSummaryConfidence = 0.945F;
constexpr float kStructureConfidence = 0.915F;

// The text before the last "/"; the root ("") when there is none or it is the first character.
std::string_view structure_parent(std::string_view path) {
  // The result is shorter than a non-empty input, so climbing by repeated calls ends at the root:
  // "a/b/c.txt" gives "a/b", then "a", then "".
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

std::string_view structure_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Picks the kind of the second node a file gets beside its file node. Nullopt, for a
// classification not named here, leaves the file node alone.
std::optional<NodeKind> classification_node_kind(std::string_view classification) {
  if (classification == "test") return NodeKind::kTestSuite;
  if (classification == "docs" || classification == "policy") return NodeKind::kDocumentationDocument;
  if (classification == "ci" || classification == "config" || classification == "manifest") {
    return NodeKind::kConfiguration;
  }
  return std::nullopt;
}

// Folder identities, each hashed once per pass.
class DirectoryIds {
 public:
  explicit DirectoryIds(const GenericScanContext& context) : context_(context) {}
  // Hashes a folder's identity on the first request and answers from the map afterwards. The
  // reference stays valid while later calls insert, since std::map does not move its elements.
  const std::string& of(std::string_view directory) {
    auto found = ids_.find(directory);
    if (found == ids_.end()) {
      found = ids_.emplace(std::string(directory), build_graph_node_id(NodeKind::kDirectory, context_.project_key,
                                                                       context_.workspace_key, directory))
                  .first;
    }
    return found->second;
  }

 private:
  const GenericScanContext& context_;
  std::map<std::string, std::string, std::less<>> ids_;
};

std::vector<StoredEvidence> structure_references(const GenericScanContext& context, const std::vector<std::string>& paths,
                                              std::string_view source_type) {
  std::vector<StoredEvidence> evidence;
  // At most the first 8 paths become references, while the claim itself is given the full list.
  for (std::size_t i = 0; i < paths.size() && i < 8; ++i) {
    evidence.push_back(make_evidence_ref(context, paths[i], std::nullopt, context.content_hash_of(paths[i]),
                                         source_type));
  }
  return evidence;
}

}  // namespace

std::string test_directory_label(std::string_view directory) {
  return directory.empty() ? "<project root>" : std::string(directory) + "/";
}

void classify_workspace_structure(const GenericScanContext& context, GenericCollection& collection,
                                  const sync::CancellationToken& cancel) {
  // Seeded with the root, so the root gets its node even when no file lies directly in it, and the
  // climb below need not add it.
  std::set<std::string, std::less<>> directories{""};
  std::set<std::string, std::less<>> test_directories;
  std::map<std::string, std::size_t, std::less<>> top_level;
  std::vector<std::string> entry_points;
  std::vector<std::string> configuration;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;

  // Everything past the caps would be cut when the summary item is pushed: it
  // is not made at all (its hashing is most of the pass on a large tree).
  const std::size_t node_room = kGenericNodeCap - std::min(kGenericNodeCap, collection.nodes.size());
  // Room is what the collection has not used yet. Taking the minimum first keeps the unsigned
  // subtraction from wrapping when the collection is already at or over the cap.
  const std::size_t edge_room = kGenericEdgeCap - std::min(kGenericEdgeCap, collection.edges.size());
  bool cut = false;
  DirectoryIds directory_ids(context);
  // The right operand runs only when room is out: it records the cut and, negated, yields false.
  // With room for 3, three nodes leave `cut` false and the request for a fourth sets it, so
  // filling the cap exactly does not count as a cut.
  const auto node_fits = [&] { return nodes.size() < node_room || !(cut = true); };
  const auto edge_fits = [&] { return edges.size() < edge_room || !(cut = true); };
  const auto add_edge = [&](EdgeKind kind, std::string from, std::string to, std::string_view provenance,
                            float confidence, const std::string& fingerprint) {
    edges.push_back(make_provider_edge(kind, std::move(from), std::move(to), provenance, confidence, fingerprint));
  };

  for (const auto& file : *context.files) {
    if (cancel.is_cancelled()) {
      // A cancelled pass is marked as capped, and the code below still builds folders and claims
      // from what was gathered so far.
      collection.graph_capped = true;
      break;
    }
    const std::string_view parent = structure_parent(file.path);
    // Adds the file's folder and its ancestors, stopping at the first one already known, because
    // its own ancestors went in with it. After "a/b/x.c" has added "a/b" and "a", "a/b/y.c" stops
    // at once.
    for (std::string_view up = parent; !up.empty(); up = structure_parent(up)) {
      if (!directories.emplace(up).second) break;
    }
    // Identities are hashed only for what is kept.
    std::string file_id;
    // The identity is taken from the file node when one was made; it is hashed here only if node
    // room is out and an edge still needs it.
    const auto file_node_id = [&]() -> const std::string& {
      if (file_id.empty()) {
        file_id = build_graph_node_id(NodeKind::kFile, context.project_key, context.workspace_key, file.path);
      }
      return file_id;
    };
    if (node_fits()) {
      nodes.push_back(make_file_node(context.project_key, context.workspace_key, file.path, file.content_hash));
      file_id = nodes.back().id;
    }
    if (edge_fits()) {
      add_edge(EdgeKind::kContains, directory_ids.of(parent), file_node_id(), "generic:directory_contains", 1.0F,
               file.content_hash);
    }
    if (const auto kind = classification_node_kind(file.classification)) {
      std::string node_id;
      // Same scheme as file_node_id: reuse the made node's identity, or hash on demand for an
      // edge.
      const auto class_node_id = [&]() -> const std::string& {
        if (node_id.empty()) node_id = build_graph_node_id(*kind, context.project_key, context.workspace_key, file.path);
        return node_id;
      };
      if (node_fits()) {
        nodes.push_back(make_generic_node(context, *kind, file.path, std::string(structure_file_name(file.path)),
                                          file.path, file.content_hash, 0.9F));
        node_id = nodes.back().id;
      }
      if (edge_fits()) {
        add_edge(EdgeKind::kDefines, file_node_id(), class_node_id(), "generic:classification", 0.9F,
                 file.content_hash);
      }
      if (*kind == NodeKind::kTestSuite) test_directories.emplace(parent);
      // Covers CI, configuration and manifest files alike, since classification_node_kind maps the
      // three to one kind. The path is kept for the claim even when no edge fits.
      if (*kind == NodeKind::kConfiguration) {
        if (edge_fits()) {
          add_edge(EdgeKind::kConfigures, class_node_id(), directory_ids.of(parent),
                   "generic:config_governs_directory", 0.75F, file.content_hash);
        }
        configuration.push_back(file.path);
      }
    }
    const auto name = to_ascii_lower(structure_file_name(file.path));
    if (std::find(kEntryPointFileNames.begin(), kEntryPointFileNames.end(), name) != kEntryPointFileNames.end()) {
      entry_points.push_back(file.path);
    }
    // Counts files at any depth under their first path segment: "src/core/a.cpp" adds one to
    // "src". A file directly in the root has no slash and is not counted.
    if (const auto slash = file.path.find('/'); slash != std::string::npos) ++top_level[file.path.substr(0, slash)];
  }

  // The set is sorted, so the root comes first and a folder precedes its subfolders; when room
  // runs out, a parent has been offered its node before its children.
  for (const auto& directory : directories) {
    if (directory.empty()) {
      if (node_fits()) {
        nodes.push_back(
            make_generic_node(context, NodeKind::kDirectory, "", context.project_name, std::nullopt, "", 1.0F));
      }
      // The root has no parent, so it gets no "contains" edge; without this it would be made its
      // own child, as structure_parent("") is "".
      continue;
    }
    if (node_fits()) nodes.push_back(make_directory_node(context.project_key, context.workspace_key, directory));
    if (edge_fits()) {
      add_edge(EdgeKind::kContains, directory_ids.of(structure_parent(directory)), directory_ids.of(directory),
               "generic:directory_contains", 1.0F, "");
    }
  }
  // Has to be noted here: what was not made does not reach push_generic_item, which therefore
  // cannot tell that something is absent.
  if (cut) collection.graph_capped = true;

  // The minus one leaves out the seeded root: "src/a/x.cpp" and "y.md" give "", "src" and "src/a",
  // reported as 2 directories.
  const std::string summary = "Project `" + context.project_name + "` contains " +
                              std::to_string(context.files->size()) + " indexed files across " +
                              std::to_string(directories.size() - 1) + " directories.";
  push_generic_item(collection,
                    make_generic_claim(context, ClaimType::kStructure, summary, false, {}, kSummaryConfidence,
                                       ClaimStatus::kVerified, {}, ""),
                    std::move(nodes), std::move(edges));
  if (!entry_points.empty()) {
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kStructure,
                                         "Entry points by convention: " + join_sample_paths(entry_points, 12) + ".",
                                         false, entry_points, kStructureConfidence, ClaimStatus::kVerified,
                                         structure_references(context, entry_points, "file"), ""),
                      {}, {});
  }
  if (!top_level.empty()) {
    std::vector<std::pair<std::string, std::size_t>> ranked(top_level.begin(), top_level.end());
    // The map delivers names in order and the stable sort keeps that order among equal counts, so
    // the text is the same from run to run: docs 2, src 5, tests 2 becomes src, docs, tests.
    // Sorting before the cut to 12 keeps the largest folders.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > 12) ranked.resize(12);
    std::string listed;
    std::vector<std::string> names;
    for (const auto& [name, count] : ranked) {
      if (!listed.empty()) listed += ", ";
      listed += name + "/ (" + std::to_string(count) + " files)";
      names.push_back(name);
    }
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kStructure,
                                         "Module layout \u2014 top-level directories: " + listed + ".", false,
                                         std::move(names), kStructureConfidence, ClaimStatus::kVerified, {}, ""),
                      {}, {});
  }
  if (!test_directories.empty()) {
    std::vector<std::string> labels;
    std::vector<std::string> paths;
    for (const auto& directory : test_directories) {
      labels.push_back(test_directory_label(directory));
      // The root has a label for the text but an empty path, so it is left out of the claim's
      // paths.
      if (!directory.empty()) paths.push_back(directory);
    }
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kStructure,
                                         "Tests live under: " + join_sample_paths(labels, 12) + ".", false,
                                         std::move(paths), kStructureConfidence, ClaimStatus::kVerified, {}, ""),
                      {}, {});
  }
  if (!configuration.empty()) {
    push_generic_item(collection,
                      make_generic_claim(context, ClaimType::kStructure,
                                         "Configuration and manifests live at: " + join_sample_paths(configuration, 12) +
                                             ".",
                                         false, configuration, kStructureConfidence, ClaimStatus::kVerified,
                                         structure_references(context, configuration, "configuration"), ""),
                      {}, {});
  }
}

}  // namespace qz::project_context
