/*
 * Runs the generic scan over a finished workspace listing and packs the result as a provider
 * output. It sets up a context and a text evidence source that point at the listing and at a
 * cache, lets the derivation steps fill one shared collection in turn, then works out completion
 * and diagnostics from the flags they left. The claims, nodes and edges are moved out at the end.
 */
#include "project_context/evidence/generic_provider.hpp"

#include <chrono>
#include <filesystem>
#include <map>

#include "core/white_space.hpp"
#include "project_context/evidence/generic/generic_derivation.hpp"
#include "project_context/evidence/generic/generic_scan.hpp"
#include "project_context/evidence/generic/workspace_structure.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

std::string project_name_of(const std::string& workspace_path) {
  // A path with a trailing slash has an empty filename, so the parent is asked next: "/home/app/"
  // gives "app". For "/" both are empty and the name is "project".
  const auto name = std::filesystem::path(workspace_path).lexically_normal().filename().string();
  if (!name.empty()) return name;
  const auto parent = std::filesystem::path(workspace_path).lexically_normal().parent_path().filename().string();
  return parent.empty() ? "project" : parent;
}

}  // namespace

ProviderOutput collect_generic_evidence(const ProviderContext& request, const WorkspaceListing& listing,
                                        TextEvidenceCache* cache, const sync::CancellationToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  ProviderOutput output;
  output.source_id = "generic";
  output.capability = SourceCapability::kGeneric;
  if (listing.files.empty()) {
    // An empty listing that was cut short means reading failed; one that is complete means there
    // is nothing to scan. Both return before the cache is pruned, so its records survive.
    if (listing.truncated) {
      output = failed_provider_output("generic", SourceCapability::kGeneric, "workspace could not be read");
      output.provider_version = "1";
    } else {
      output.completion = SourceCompletion::kUnsupported;
    }
    output.duration_ms = elapsed_ms();
    return output;
  }

  // Stands in when the caller has no cache, so the steps below can rely on a non-null one; its
  // records last for this call.
  TextEvidenceCache run_cache;
  TextEvidenceCache* text_cache = cache != nullptr ? cache : &run_cache;
  std::map<std::string, std::string, std::less<>> listed_hashes;
  for (const auto& file : listing.files) listed_hashes.emplace(file.path, file.content_hash);
  // Pruning comes before the derivation steps, so records of changed or unlisted files are gone
  // when they look things up.
  text_cache->prune(listed_hashes);

  TextEvidenceSource evidence{.root = request.scope.workspace_path, .cache = text_cache};
  GenericScanContext context;
  context.project_key = request.scope.project_key;
  context.workspace_key = request.scope.workspace_key;
  context.project_name = project_name_of(request.scope.workspace_path);
  context.started = started;
  // A zero or negative budget means the default, not an instant stop.
  context.budget = request.budget.count() > 0 ? request.budget
                                               : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     kDefaultCollectionBudget);
  context.files = &listing.files;
  // The context holds pointers into `listing.files` and to the local `evidence`, so the listing
  // must stay unchanged until the steps are done.
  for (const auto& file : listing.files) context.by_path.emplace(file.path, &file);
  context.now = now_rfc3339();
  context.evidence = &evidence;

  GenericCollection collection;
  // Goes first and so has first call on the node and edge room that the later steps share through
  // `collection`.
  classify_workspace_structure(context, collection, cancel);
  derive_test_pairs(context, collection);
  derive_path_references(context, collection, cancel);
  derive_declared_commands(context, collection);
  derive_project_policies(context, collection);
  derive_file_types_and_interpreters(context, collection);

  if (listing.truncated) {
    collection.diagnostics.push_back({"warn", "workspace scan hit a bound; generic evidence covers part of the tree"});
    output.completion = SourceCompletion::kPartial;
  } else {
    // Read after the steps have run, since they set these flags and use up the budget.
    const bool partial = collection.graph_capped || context.budget_spent() || evidence.evidence_incomplete ||
                         evidence.evidence_bounded;
    output.completion = partial ? SourceCompletion::kPartial : SourceCompletion::kComplete;
  }
  if (collection.graph_capped) {
    collection.diagnostics.push_back({"info", "generic graph output reached its node/edge cap"});
  }
  if (evidence.evidence_incomplete) {
    collection.diagnostics.push_back(
        {"warn", "incremental generic evidence cache was incomplete; previous complete snapshot retained"});
  }
  if (evidence.evidence_bounded) {
    collection.diagnostics.push_back({"info", "derived generic evidence reached a bounded cache limit"});
  }
  // Claims with blank text are dropped; nodes and edges pass through unfiltered.
  for (auto& claim : collection.claims) {
    if (!trim_white_space(claim.claim_text).empty()) output.claims.push_back(std::move(claim));
  }
  output.nodes = std::move(collection.nodes);
  output.edges = std::move(collection.edges);
  output.diagnostics = std::move(collection.diagnostics);
  output.duration_ms = elapsed_ms();
  return output;
}

ProviderOutput PreparedGenericProvider::collect(const ProviderContext& request, const sync::CancellationToken& cancel) {
  // `listing_` must be set by now, while `cache_` may be empty: a null pointer makes the scan use
  // a cache of its own.
  return collect_generic_evidence(request, *listing_, cache_.get(), cancel);
}

}  // namespace qz::project_context
