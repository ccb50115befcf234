#pragma once
// The recall evidence provider: the notes of the project's recall vault
// (`.recall/notes` under the project root, so every workspace reads the
// same vault) become project-wide history claims. They say so in their text,
// carry the weakest authority, start provisional and lose confidence with
// age. At most 200 note files a run; a project without a notes folder has
// nothing to offer ("unsupported").

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project_context/evidence/curated_sources.hpp"
#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kRecallNoteLimit = 200;
inline constexpr std::size_t kRecallSourcePathLimit = 16;

struct RecallNotesRead {
  std::vector<RecallNoteRecord> notes;
  bool truncated = false;
};

// The ".md" files under `.recall/notes` (links not followed), in path order:
// the first `limit` read (each only when it is a regular file inside the
// project) and parsed; superseded and archived notes left out.
[[nodiscard]] RecallNotesRead read_recall_notes(const std::filesystem::path& project_root, std::size_t limit,
                                                const RecallNoteParser& parser);

[[nodiscard]] std::string recall_claim_text(const RecallNoteRecord& note);
[[nodiscard]] float recall_confidence(const RecallNoteRecord& note, std::chrono::year_month_day today);

[[nodiscard]] ProviderOutput collect_recall_evidence(const ProviderContext& request, const RecallNoteParser& parser,
                                                     std::chrono::year_month_day today,
                                                     const sync::CancellationToken& cancel);

class RecallEvidenceProvider final : public EvidenceProvider {
 public:
  RecallEvidenceProvider(bool enabled, RecallNoteParser parser) : enabled_(enabled), parser_(std::move(parser)) {}
  [[nodiscard]] std::string source_id() const override { return "recall"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kCurated; }
  [[nodiscard]] std::optional<std::string> unavailable_reason() const override;
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  bool enabled_;
  RecallNoteParser parser_;
};

}  // namespace qz::project_context
