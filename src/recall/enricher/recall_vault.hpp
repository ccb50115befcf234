#pragma once
// The recall vault as the prompt enrichment sees it: the folder and its row,
// the tag vocabulary, the candidate gathering, the note bodies, the brief
// renderer and the enrichment log. The vault itself (Markdown notes indexed
// in the main database) is its own subsystem; this is its seam, and tests
// stand in a fake.
//
// Every operation blocks (files, the main database) and is called on the
// blocking pool. Errors are the vault's display texts ("io error: ...",
// "config error: ...", "database error: ...").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "recall/enricher/prompt_signals.hpp"
#include "recall/enricher/recall_selection.hpp"

namespace qz::recall {

struct RecallGathered {
  std::vector<RecallCandidate> candidates;  // in gather order, one per note
  std::optional<std::string> manifest;
  std::optional<std::string> journal;  // today's and yesterday's entries
};

struct RecallNoteBody {
  RecallSelection selection;
  std::string title;
  std::string body;  // the title when the body could not be read
  std::string file_path;
  std::string trust;
};

struct RecallBrief {
  std::string text;
  std::uint32_t tokens = 0;
  std::vector<std::string> injected;  // note keys left in the brief
  std::vector<std::string> dropped;   // note keys left out for length, in that order
};

// One row of `recall_enrichments`.
struct RecallEnrichmentRecord {
  std::string project_path;
  std::string session_id;
  std::string prompt;                       // the vault makes its summary
  std::vector<std::string> notes_injected;  // note keys
  std::optional<std::uint32_t> brief_tokens;
  std::optional<std::string> model_used;
  std::optional<double> cost_usd;
};

class RecallVault {
 public:
  virtual ~RecallVault() = default;

  // Creates the folder when missing; "{} exists but is not a directory".
  virtual Result<void, std::string> ensure_folder(const std::filesystem::path& vault_path) = 0;
  // Finds or inserts the project's (non-meta) vault row; its id.
  virtual Result<std::int64_t, std::string> open_vault_row(const std::string& project_path,
                                                           const std::filesystem::path& vault_path) = 0;
  // The distinct tags of the vault's notes, at most 500.
  virtual Result<std::vector<std::string>, std::string> list_tags(std::int64_t vault_id) = 0;
  virtual Result<RecallGathered, std::string> gather(std::int64_t vault_id, const std::filesystem::path& vault_path,
                                                     const std::string& project_path,
                                                     const PromptSignals& signals) = 0;
  // Marks the selections whose notes are older than `threshold_days`.
  virtual void mark_stale(std::vector<RecallSelection>& selections, const std::vector<RecallCandidate>& candidates,
                          std::uint32_t threshold_days) = 0;
  virtual Result<std::vector<RecallNoteBody>, std::string> read_bodies(
      const std::filesystem::path& vault_path, const std::vector<RecallCandidate>& candidates,
      const std::vector<RecallSelection>& selections) = 0;
  // The brief, within `token_budget`, opening with
  // "<!-- RECALL BRIEF (auto-injected; project memory) -->".
  virtual RecallBrief assemble_brief(const std::vector<RecallNoteBody>& notes,
                                     const std::optional<std::string>& manifest,
                                     const std::optional<std::string>& journal, std::uint32_t token_budget) = 0;
  // A failure is logged by the vault and ignored.
  virtual void record_enrichment(const RecallEnrichmentRecord& record) = 0;
};

}  // namespace qz::recall
