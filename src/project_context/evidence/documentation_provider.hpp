#pragma once
// The documentation evidence provider: every document of the project
// documentation (docs/documentation) becomes one claim quoting it as
// untrusted, possibly stale evidence, with a document node, nodes for the
// source files it names and "documents" edges to them. It runs only while
// the documentation feature is on, and reads the documents through the
// installed documentation reader. At most 200 documents a run.

#include <chrono>
#include <optional>
#include <string>

#include "core/time/clock.hpp"
#include "project_context/evidence/curated_sources.hpp"
#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kDocumentationVisitLimit = 200;
inline constexpr std::size_t kDocumentSourcePathLimit = 16;
inline constexpr std::size_t kCuratedExcerptCharacters = 320;
inline constexpr std::string_view kDocumentationFolder = "docs/documentation";

// The content as one line of single spaces, neutralised, at most 320
// characters and "…".
[[nodiscard]] std::string curated_excerpt(std::string_view content);

[[nodiscard]] std::string documentation_claim_text(const ProjectDocument& document);
// Fresher documents and live ones weigh more; `now` is the run's clock.
[[nodiscard]] double documentation_confidence(const ProjectDocument& document, time::TimePoint now);

[[nodiscard]] ProviderOutput collect_documentation_evidence(const ProviderContext& request,
                                                            const DocumentationReader& reader, time::TimePoint now,
                                                            const sync::CancellationToken& cancel);

class DocumentationEvidenceProvider final : public EvidenceProvider {
 public:
  DocumentationEvidenceProvider(bool enabled, DocumentationReader reader)
      : enabled_(enabled), reader_(std::move(reader)) {}
  [[nodiscard]] std::string source_id() const override { return "documentation"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kCurated; }
  [[nodiscard]] std::optional<std::string> unavailable_reason() const override;
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  bool enabled_;
  DocumentationReader reader_;
};

}  // namespace qz::project_context
