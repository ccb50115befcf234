/*
 * Turns the project's documents into evidence items. The provider's collect passes its stored
 * reader and the current time to collect_documentation_evidence, which reads the document tree,
 * narrows it to the changed paths, builds an item per selected document and has
 * append_evidence_items flatten them into the output. The time is a parameter, so one run weighs
 * its documents against the same moment. Running out of the visit limit or being cancelled still
 * returns what was gathered, marked partial, while a failed scan returns a failed output.
 */
#include "project_context/evidence/documentation_provider.hpp"

#include <algorithm>
#include <set>

#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/provider_availability.hpp"
#include "project_context/evidence/text_safety.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kDocumentationSourceId = "documentation";
constexpr std::size_t kWarningCharacters = 240;

// An unknown or empty status gets the full weight, the same as "active".
double status_factor(std::string_view status) {
  if (status == "draft") return 0.7;
  if (status == "deprecated") return 0.4;
  if (status == "archived") return 0.2;
  return 1.0;
}

// Counts code points, not bytes, and cuts where the first surplus one starts, so a multi-byte
// character is not split. With count 3, "abcd" stops at "d" and gives "abc"; a text of exactly 3
// characters comes back whole.
std::string leading_characters(std::string_view text, std::size_t count) {
  std::size_t taken = 0;
  for (auto it = Utf8CodePoints(text).begin(); it != std::default_sentinel; ++it) {
    if (taken++ == count) return std::string(text.substr(0, it.offset()));
  }
  return std::string(text);
}

// The folder prefix puts the path in the form the request's paths have: "ops/deploy.md" becomes
// "docs/documentation/ops/deploy.md". None when normalising refuses it.
std::optional<std::string> document_path(const ProjectDocument& document) {
  return normalize_evidence_path(std::string(kDocumentationFolder) + "/" + document.relative_path);
}

// The limit counts accepted paths, so refused ones do not use up a place.
std::vector<std::string> taken_source_paths(const ProjectDocument& document) {
  std::vector<std::string> paths;
  for (const auto& path : document.source_paths) {
    if (paths.size() >= kDocumentSourcePathLimit) break;
    if (auto normalized = normalize_evidence_path(path)) paths.push_back(std::move(*normalized));
  }
  return paths;
}

// A refused document path does not drop the item: the node's path then stays empty and the claim
// names just the source files.
EvidenceItem documentation_item(const ContextScope& scope, const ProjectDocument& document, time::TimePoint now) {
  const auto path = document_path(document);
  const auto sources = taken_source_paths(document);
  const double confidence = documentation_confidence(document, now);
  EvidenceItem item;
  auto document_node = make_keyed_node(scope, NodeKind::kDocumentationDocument, document.id,
                                       neutralize_untrusted_instructions(document.title),
                                       static_cast<float>(confidence), document.revision);
  if (path) document_node.path = *path;
  for (const auto& source : sources) {
    auto file_node = make_file_node(scope.project_key, scope.workspace_key, source, "");
    item.edges.push_back(make_evidence_edge(EdgeKind::kDocuments, document_node, file_node,
                                            "documentation:source_paths", 0.6F, document.revision));
    item.nodes.push_back(std::move(file_node));
  }
  // The document node joins the list after the loop because the edges above read its id; moving it
  // earlier would leave them a moved-from node.
  item.nodes.insert(item.nodes.begin(), std::move(document_node));
  // The claim names the document itself first, unless its own source list already holds that path.
  // With 16 sources that makes at most 17 paths, below the 32 append_evidence_items keeps.
  std::vector<std::string> claim_paths = sources;
  if (path && std::find(claim_paths.begin(), claim_paths.end(), *path) == claim_paths.end()) {
    claim_paths.insert(claim_paths.begin(), *path);
  }
  auto evidence = make_evidence_ref("documentation", "documentation://" + document.id, path, document.revision);
  evidence.content_hash = document.revision;
  // Other categories, unknown ones included, fall to "architecture".
  const bool decision =
      document.category == "deployment" || document.category == "operations" || document.category == "configuration";
  item.claim = make_evidence_claim(
      scope, kDocumentationSourceId,
      {.claim_type = decision ? "decision" : "architecture",
       .text = documentation_claim_text(document),
       .authority = ClaimAuthority::kDocumentation,
       .confidence = confidence,
       .status = "provisional",
       .paths = std::move(claim_paths),
       .source_fingerprint = document.revision},
      std::move(evidence));
  return item;
}

}  // namespace

// The cut comes last, so the limit applies to the collapsed text and runs of blanks or line breaks
// use up none of it: "a  b" over two lines with "c" becomes "a b c".
std::string curated_excerpt(std::string_view content) {
  const auto neutralized = neutralize_untrusted_instructions(content);
  std::string joined;
  for (const auto piece : split_white_space(neutralized)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return cut_with_ellipsis(joined, kCuratedExcerptCharacters);
}

// The label is part of the text, so the warning travels with the claim. It also means the text is
// not blank even for an empty document, so append_evidence_items does not drop the item. The
// excerpt limit covers the content; the description is added after it in full.
std::string documentation_claim_text(const ProjectDocument& document) {
  std::string text = "[documentation: untrusted, may be stale] \"" + neutralize_untrusted_instructions(document.title) +
                     "\" (" + document.category + ", " + document.relative_path +
                     ") states: " + curated_excerpt(document.content);
  if (!is_blank(document.description)) {
    text += " \xe2\x80\x94 " + neutralize_untrusted_instructions(document.description);
  }
  return text;
}

// Freshness falls from 1.0 at zero days towards 0.65. An active document updated 30 days ago has
// 0.65 + 0.35 / 2 = 0.825, then 0.825 * 0.6 + 0.05 = 0.545; as a draft it gets 0.7 of that, about
// 0.38. A date that does not parse or lies after `now` leaves the age at 0. The status factor is
// applied after the clamp and can take the result below the 0.44 an old active document
// approaches.
double documentation_confidence(const ProjectDocument& document, time::TimePoint now) {
  double days = 0.0;
  if (const auto updated = time::parse_rfc3339(document.updated_at); updated && *updated <= now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *updated).count();
    days = static_cast<double>(seconds) / 86400.0;
  }
  const double freshness = 0.65 + 0.35 / (1.0 + days / 30.0);
  constexpr double kDocumentationTrustWeight = 0.6;
  const double confidence = std::clamp(freshness * kDocumentationTrustWeight + 0.05, 0.0, 0.99);
  return confidence * status_factor(document.status);
}

ProviderOutput collect_documentation_evidence(const ProviderContext& request, const DocumentationReader& reader,
                                              time::TimePoint now, const sync::CancellationToken& cancel) {
  ProviderOutput output;
  output.source_id = std::string(kDocumentationSourceId);
  output.capability = SourceCapability::kCurated;
  output.completion = SourceCompletion::kComplete;
  // An empty reader counts as a finished scan without documents, not as a failure.
  if (!reader) return output;
  auto tree = reader(request.scope.workspace_path);
  if (!tree.has_value()) {
    return failed_provider_output(std::string(kDocumentationSourceId), SourceCapability::kCurated,
                                  "documentation scan failed: " + tree.error());
  }
  bool bounded = tree->documents.size() > kDocumentationVisitLimit;
  std::set<std::string, std::less<>> changed;
  for (const auto& path : request.paths) {
    if (auto normalized = normalize_evidence_path(path)) changed.insert(std::move(*normalized));
  }
  // Tests the request's paths, not the normalised set: if every given path was refused, the filter
  // stays on and selects nothing instead of falling back to a full scan.
  const bool filtering = !request.rebuild && !request.paths.empty();
  // The workspace key goes into the node ids and the claims, so it has to be cleared before the
  // items are built for all workspaces to share them.
  const auto scope = project_wide_scope(request.scope);
  std::vector<EvidenceItem> items;
  // The bound counts visited documents, including those the filter skips.
  for (std::size_t i = 0; i < tree->documents.size() && i < kDocumentationVisitLimit; ++i) {
    if (cancel.is_cancelled()) {
      bounded = true;
      break;
    }
    const auto& document = tree->documents[i];
    if (filtering) {
      const auto path = document_path(document);
      // A change to the document or to a source file it names selects it. All its sources are
      // compared here, even those past the 16 an item carries.
      bool selected = path && changed.contains(*path);
      for (const auto& source : document.source_paths) {
        if (selected) break;
        const auto normalized = normalize_evidence_path(source);
        selected = normalized && changed.contains(*normalized);
      }
      if (!selected) continue;
    }
    items.push_back(documentation_item(scope, document, now));
  }
  for (const auto& warning : tree->warnings) {
    // Redaction runs before the cut; cutting first could leave part of a secret that no longer
    // looks like one.
    output.diagnostics.push_back(
        {"warn", leading_characters(utils::redact_secrets_in_text(warning), kWarningCharacters)});
  }
  if (bounded) {
    output.diagnostics.push_back({"info", "documentation scan stopped early at its bound"});
    output.completion = SourceCompletion::kPartial;
  }
  // The loop already keeps to this limit; what the call adds is merging nodes and edges that share
  // an id, such as a source file named by two documents.
  append_evidence_items(output, std::move(items), kDocumentationVisitLimit);
  return output;
}

std::optional<std::string> DocumentationEvidenceProvider::unavailable_reason() const {
  return check_documentation_provider(enabled_);
}

ProviderOutput DocumentationEvidenceProvider::collect(const ProviderContext& request,
                                                      const sync::CancellationToken& cancel) {
  // Reported as unsupported, which keeps a disabled feature apart from a finished scan that found
  // nothing.
  if (!enabled_) {
    ProviderOutput output;
    output.source_id = std::string(kDocumentationSourceId);
    output.capability = SourceCapability::kCurated;
    output.completion = SourceCompletion::kUnsupported;
    return output;
  }
  return collect_documentation_evidence(request, reader_, time::system_clock().now(), cancel);
}

}  // namespace qz::project_context
