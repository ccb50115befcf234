#include "recall/enricher/indexed_recall_vault.hpp"

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "recall/enricher/brief_assembly.hpp"
#include "recall/enricher/note_gathering.hpp"
#include "recall/vault/vault_connection.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "utils/redaction.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::recall::enricher";
constexpr std::size_t kPromptSummaryCharacters = 200;

template <class T>
Result<T, std::string> shown(Result<T, RecallVaultError> result) {
  if (!result.has_value()) return fail(result.error().display());
  return std::move(*result);
}

class IndexedRecallVault final : public RecallVault {
 public:
  IndexedRecallVault(std::shared_ptr<storage::Database> database, const time::Clock& clock)
      : database_(std::move(database)), clock_(clock) {}

  Result<void, std::string> ensure_folder(const std::filesystem::path& vault_path) override {
    auto made = ensure_directory_exists(vault_path);
    if (!made.has_value()) return fail(made.error().display());
    return {};
  }
  Result<std::int64_t, std::string> open_vault_row(const std::string& project_path,
                                                   const std::filesystem::path& vault_path) override {
    return shown(open_recall_vault_row(*database_, project_path, vault_path.string(), false, clock_));
  }
  Result<std::vector<std::string>, std::string> list_tags(std::int64_t vault_id) override {
    return shown(list_vault_tags(*database_, vault_id));
  }
  Result<RecallGathered, std::string> gather(std::int64_t vault_id, const std::filesystem::path& vault_path,
                                             const std::string&, const PromptSignals& signals) override {
    QZ_TRY(GatheredNotes notes, shown(gather_recall_candidates(*database_, vault_id, vault_path, signals, clock_)));
    return RecallGathered{.candidates = std::move(notes.candidates),
                          .manifest = std::move(notes.manifest),
                          .journal = std::move(notes.journal)};
  }
  void mark_stale(std::vector<RecallSelection>& selections, const std::vector<RecallCandidate>& candidates,
                  std::uint32_t threshold_days) override {
    demote_stale_selections(selections, candidates, threshold_days, clock_);
  }
  Result<std::vector<RecallNoteBody>, std::string> read_bodies(const std::filesystem::path& vault_path,
                                                               const std::vector<RecallCandidate>& candidates,
                                                               const std::vector<RecallSelection>& selections) override {
    return hydrate_brief_items(vault_path, candidates, selections);
  }
  RecallBrief assemble_brief(const std::vector<RecallNoteBody>& notes, const std::optional<std::string>& manifest,
                             const std::optional<std::string>& journal, std::uint32_t token_budget) override {
    return assemble_recall_brief(notes, manifest, journal, token_budget);
  }
  void record_enrichment(const RecallEnrichmentRecord& record) override {
    log_recall_enrichment(*database_, record, clock_);
  }

 private:
  std::shared_ptr<storage::Database> database_;
  const time::Clock& clock_;
};

}  // namespace

std::shared_ptr<RecallVault> make_indexed_recall_vault(std::shared_ptr<storage::Database> database,
                                                       const time::Clock& clock) {
  return std::make_shared<IndexedRecallVault>(std::move(database), clock);
}

void log_recall_enrichment(storage::Database& database, const RecallEnrichmentRecord& record,
                           const time::Clock& clock) {
  // Masked first: a key pasted into a prompt must not reach the log table.
  const std::string redacted = utils::redact_secrets_in_text(record.prompt);
  std::size_t cut = 0;
  for (std::size_t seen = 0; seen < kPromptSummaryCharacters && cut < redacted.size(); ++seen) {
    cut += utf8_sequence_length(redacted, cut);
  }
  const std::string summary = redacted.substr(0, cut);
  std::vector<json::Value> keys;
  for (const auto& key : record.notes_injected) keys.emplace_back(key);
  const std::string notes = json::to_string(json::Value(std::move(keys)));
  const std::optional<std::string> session =
      record.session_id.empty() ? std::nullopt : std::optional<std::string>(record.session_id);
  const std::int64_t tokens = record.brief_tokens.value_or(0);
  const std::optional<std::string> model =
      record.model_used && !record.model_used->empty() ? record.model_used : std::nullopt;
  auto written = with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
    auto inserted = connection.execute(
        "INSERT INTO recall_enrichments (project_path, session_id, occurred_at, user_prompt_summary, notes_injected, "
        "brief_tokens, model_used, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        record.project_path, session, recall_timestamp(clock), summary, notes, tokens, model, record.cost_usd);
    if (!inserted.has_value()) return fail(vault_error_from_sqlite(inserted.error()));
    return {};
  });
  if (!written.has_value()) {
    QZ_LOG_WARN(kLogTarget, "[recall.enrich] failed to log enrichment row: {}", written.error().display());
  }
}

}  // namespace qz::recall
