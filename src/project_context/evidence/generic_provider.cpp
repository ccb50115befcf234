#include "project_context/evidence/generic_provider.hpp"

#include <map>
#include <set>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/storage/store_database.hpp"

namespace qz::project_context {

namespace {

struct FolderSummary {
  std::size_t files = 0;
  std::map<std::string, std::size_t> kinds;
};

std::string describe_kinds(const std::map<std::string, std::size_t>& kinds) {
  std::string text;
  for (const auto& [kind, count] : kinds) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + kind;
  }
  return text;
}

class ClaimMaker {
 public:
  ClaimMaker(const ContextScope& scope, std::string now) : scope_(scope), now_(std::move(now)) {}

  StoredClaim make(std::string text, std::vector<std::string> paths, const std::string& content_hash) const {
    StoredClaim claim;
    std::string key = text;
    for (const auto& path : paths) key += '\0' + path;
    claim.id = "generic-" + crypto::sha256_hex(scope_.project_key + '\0' + scope_.workspace_key + '\0' + key).substr(0, 24);
    claim.project_key = scope_.project_key;
    claim.workspace_key = scope_.workspace_key;
    claim.claim_type = "structure";
    claim.claim_text = std::move(text);
    claim.paths = std::move(paths);
    claim.authority = 1;
    claim.confidence = 0.6;
    claim.status = "provisional";
    claim.source_id = "generic";
    claim.created_at = claim.updated_at = now_;
    StoredEvidence evidence;
    evidence.id = "ev-" + claim.id;
    evidence.source_type = "generic_scan";
    evidence.source_uri = claim.paths.empty() ? "workspace:" : "file:" + claim.paths.front();
    if (!claim.paths.empty()) evidence.path = claim.paths.front();
    if (!content_hash.empty()) evidence.content_hash = content_hash;
    evidence.captured_at = now_;
    claim.evidence.push_back(std::move(evidence));
    return claim;
  }

 private:
  const ContextScope& scope_;
  std::string now_;
};

std::string_view kind_phrase(std::string_view classification) {
  if (classification == "policy") return "an agent instruction file";
  if (classification == "manifest") return "a build or package manifest";
  if (classification == "ci") return "a continuous-integration definition";
  return {};
}

}  // namespace

ProviderOutput collect_generic_evidence(const ProviderContext& request, const WorkspaceListing& listing,
                                        const sync::CancellationToken& cancel) {
  ProviderOutput output;
  output.source_id = "generic";
  output.capability = SourceCapability::kGeneric;
  if (listing.files.empty()) {
    if (listing.truncated) return failed_provider_output("generic", SourceCapability::kGeneric, "workspace could not be read");
    output.completion = SourceCompletion::kUnsupported;
    return output;
  }
  const auto& scope = request.scope;
  const ClaimMaker maker(scope, now_rfc3339());
  bool capped = false;
  std::map<std::string, FolderSummary> top_folders;
  std::set<std::string> folders;
  std::map<std::string, std::size_t> all_kinds;

  auto add_node = [&](GraphNode node) {
    if (output.nodes.size() >= kGenericNodeCap) {
      capped = true;
      return false;
    }
    output.nodes.push_back(std::move(node));
    return true;
  };
  auto add_edge = [&](GraphEdge edge) {
    if (output.edges.size() >= kGenericEdgeCap) {
      capped = true;
      return;
    }
    output.edges.push_back(std::move(edge));
  };

  for (const auto& file : listing.files) {
    if (cancel.is_cancelled()) break;
    ++all_kinds[file.classification];
    const auto slash = file.path.find('/');
    if (slash != std::string::npos) {
      auto& summary = top_folders[file.path.substr(0, slash)];
      ++summary.files;
      ++summary.kinds[file.classification];
    }
    const auto file_node = make_file_node(scope.project_key, scope.workspace_key, file.path, file.content_hash);
    const std::string file_id = file_node.id;
    if (!add_node(file_node)) continue;
    // The folder chain up from the file, each folder made once.
    std::string child_id = file_id;
    for (auto end = file.path.rfind('/'); end != std::string::npos; end = file.path.rfind('/', end - 1)) {
      const std::string folder = file.path.substr(0, end);
      const auto folder_node = make_directory_node(scope.project_key, scope.workspace_key, folder);
      add_edge(build_graph_edge(EdgeKind::kContains, folder_node.id, child_id, "listing", 1.0F));
      if (!folders.insert(folder).second) break;  // its own chain is there already
      if (!add_node(folder_node)) break;
      child_id = folder_node.id;
      if (end == 0) break;
    }
    if (const auto phrase = kind_phrase(file.classification); !phrase.empty()) {
      output.claims.push_back(maker.make("`" + file.path + "` is " + std::string(phrase) + ".", {file.path},
                                         file.content_hash));
    }
  }
  output.claims.push_back(maker.make("The workspace lists " + std::to_string(listing.files.size()) + " files (" +
                                         describe_kinds(all_kinds) + ").",
                                     {}, {}));
  for (const auto& [folder, summary] : top_folders) {
    output.claims.push_back(maker.make("Folder `" + folder + "/` holds " + std::to_string(summary.files) + " files (" +
                                           describe_kinds(summary.kinds) + ").",
                                       {folder}, {}));
  }
  if (capped) output.diagnostics.push_back({"info", "generic graph output reached its node/edge cap"});
  if (listing.truncated) {
    output.diagnostics.push_back({"warn", "workspace scan hit a bound; generic evidence covers part of the tree"});
  }
  output.completion = (listing.truncated || capped || cancel.is_cancelled()) ? SourceCompletion::kPartial
                                                                             : SourceCompletion::kComplete;
  return output;
}

ProviderOutput PreparedGenericProvider::collect(const ProviderContext& request, const sync::CancellationToken& cancel) {
  return collect_generic_evidence(request, *listing_, cancel);
}

}  // namespace qz::project_context
