/*
 * Turns one commit into a stored note around a single model request. A first blocking job reads
 * the commit, looks it up in the harvest log and triages it, and only a commit that passes goes on
 * to the model. A second blocking job, run while the coroutine holds the vault's lock, parses the
 * answer, checks it against the commit, stores the note and then writes the journal line and the
 * harvest row. Inside the jobs errors travel up as vault errors; the coroutine turns them into
 * display text.
 */
#include "recall/harvester/commit_harvest.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "recall/harvester/commit_show.hpp"
#include "recall/harvester/harvest_note.hpp"
#include "recall/harvester/harvest_records.hpp"
#include "recall/harvester/harvest_triage.hpp"
#include "recall/harvester/note_fidelity.hpp"
#include "recall/harvester/note_recurrence.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"

namespace qz::recall {
namespace {

using HarvestAnswer = Result<std::string, std::string>;

// A commit worth a note, read and triaged, waiting for the model.
struct CommitToHarvest {
  GitCommitInfo commit;
  NoteType type = NoteType::kDecision;
};
// Either the finished outcome (a skip, a duplicate) or the commit to ask about.
using HarvestStart = std::variant<std::string, CommitToHarvest>;

// A string in the result is a finished outcome, a commit is work still to do. The commit is read
// before the log is consulted, so a head that cannot be read gives an error even if it was logged
// earlier.
Result<HarvestStart, RecallVaultError> start_harvest(const CommitHarvester& harvester, const std::string& head) {
  QZ_TRY(GitCommitInfo commit, read_commit(harvester.project_path, head));
  QZ_TRY(const bool logged, commit_already_harvested(*harvester.database, harvester.project_path, head));
  if (logged) return HarvestStart{std::string("duplicate")};
  const HarvestTriage triage = triage_commit_for_harvest(commit);
  if (triage.skip_reason) {
    const std::string reason(*triage.skip_reason);
    // A skip ends the harvest here, so its row is written now, without a note id. The vault's lock
    // is not held at this point; no note file is touched.
    log_commit_harvest(*harvester.database, harvester.project_path, skipped_harvest_record(head, reason),
                       std::nullopt, *harvester.clock);
    return HarvestStart{reason};
  }
  return HarvestStart{CommitToHarvest{.commit = std::move(commit), .type = triage.note_type}};
}

// Works on the path text alone, without looking at the disk. With the root "/p/.recall", the file
// "/p/.recall/a/b.md" gives "a/b.md". A path outside the root would start with "..", and an empty
// result means the two cannot be related; both keep the full path.
std::string path_in_vault(const std::filesystem::path& vault_root, const std::filesystem::path& written) {
  const std::filesystem::path relative = written.lexically_relative(vault_root);
  if (relative.empty() || *relative.begin() == "..") return written.string();
  return relative.string();
}

// Makes the id unique, writes the note and indexes it under its place in
// the vault.
Result<void, RecallVaultError> store_new_note(const CommitHarvester& harvester, std::int64_t vault_id,
                                             ParsedNote& note) {
  // The id is settled first because the file and the index are made from the note as it stands.
  // The note is taken by reference, so the caller sees the final id and can name it in the journal
  // and the harvest row. Indexing comes last, as it needs the path the file was given.
  QZ_TRY(note.id, unique_note_id(*harvester.database, vault_id, note.id, *harvester.clock));
  QZ_TRY(const std::filesystem::path written, write_recall_note_file(harvester.vault_root, note));
  QZ_TRY_VOID(ingest_recall_note(*harvester.database, vault_id, note,
                                 path_in_vault(harvester.vault_root, written), *harvester.clock));
  return {};
}

// The outcome and the journal word differ only for a new note, which is "created" in the harvest
// row but "added" in the journal.
struct StoredHarvest {
  std::string outcome;
  std::string journal_word;
  ParsedNote note;  // the note the journal line and the harvest row name
};

Result<StoredHarvest, RecallVaultError> store_harvested_note(const CommitHarvester& harvester, std::int64_t vault_id,
                                                            const GitCommitInfo& commit, ParsedNote note) {
  // The similarity search gets the path of the first changed file as the location; a commit that
  // lists no files, such as an empty one, falls back to its subject.
  const std::string location = commit.files.empty() ? commit.subject : commit.files.front().path;
  QZ_TRY(SimilarNoteVerdict verdict, find_similar_recall_note(*harvester.database, harvester.vault_root, vault_id,
                                                              note, commit.hash, location, *harvester.clock));
  // In a recurrence the newly built note is dropped. The older note gets the occurrence and is
  // indexed again under its existing path, and it is the older note's id that ends up in the
  // harvest row.
  if (auto* recurrence = std::get_if<NoteRecurrence>(&verdict)) {
    QZ_TRY(ParsedNote existing, record_note_recurrence(harvester.vault_root, recurrence->file_path,
                                                       recurrence->occurrence, recurrence->recurring,
                                                       *harvester.clock));
    QZ_TRY_VOID(ingest_recall_note(*harvester.database, vault_id, existing, recurrence->file_path, *harvester.clock));
    return StoredHarvest{.outcome = "recurrence", .journal_word = "recurrence", .note = std::move(existing)};
  }
  if (auto* superseded = std::get_if<SupersedeNote>(&verdict)) {
    // The mark is made in the older note's file, so that file is read back and indexed again;
    // otherwise the index would still describe the note as it was before.
    QZ_TRY_VOID(mark_note_superseded(harvester.vault_root, superseded->file_path, *harvester.clock));
    QZ_TRY(const ParsedNote older, read_vault_note(harvester.vault_root, superseded->file_path, *harvester.clock));
    QZ_TRY_VOID(ingest_recall_note(*harvester.database, vault_id, older, superseded->file_path, *harvester.clock));
    // Must come before the new note is stored, as its file and index entry are made from the links
    // it holds then. An older note with the id "n1" is linked as "[[n1]]".
    note.links.push_back("[[" + superseded->note_id + "]]");
    QZ_TRY_VOID(store_new_note(harvester, vault_id, note));
    return StoredHarvest{.outcome = "superseded", .journal_word = "superseded", .note = std::move(note)};
  }
  QZ_TRY_VOID(store_new_note(harvester, vault_id, note));
  return StoredHarvest{.outcome = "created", .journal_word = "added", .note = std::move(note)};
}

// Everything after the model's answer; the caller holds the vault's lock.
Result<std::string, RecallVaultError> finish_harvest(const CommitHarvester& harvester, const CommitToHarvest& harvest,
                                                     const RecallModelReply& reply) {
  // A reply that does not parse ends the harvest here, before a vault row, a note file or a
  // harvest row is written.
  QZ_TRY(LlmNoteOutput output, parse_note_reply(reply.text));
  QZ_TRY(ParsedNote note, build_harvested_note(harvest.commit, harvest.type, std::move(output), *harvester.clock));
  const FidelityReport fidelity = check_note_fidelity(note.body, harvest.commit);
  // Has to happen before the note is stored, because the trust level is stored with it. In a
  // recurrence this level goes away with the dropped note, but the flagged tokens still reach the
  // harvest row.
  if (fidelity.any_flagged()) note.trust = TrustLevel::kMedium;
  QZ_TRY(const std::int64_t vault_id, open_recall_vault_row(*harvester.database, harvester.project_path,
                                                           harvester.vault_root.string(), false, *harvester.clock));
  // The note is moved away here. From now on only the stored one counts, and after a recurrence
  // that is an older note with a different id.
  QZ_TRY(StoredHarvest stored, store_harvested_note(harvester, vault_id, harvest.commit, std::move(note)));

  const std::string short_hash = harvest.commit.hash.substr(0, 7);
  // A lost journal line loses nothing the index and the log do not hold.
  (void)append_recall_journal_entry(harvester.vault_root, utc_date(*harvester.clock),
                                    harvest_journal_line(short_hash, stored.journal_word, stored.note));
  const HarvestRecord record{.commit_hash = harvest.commit.hash,
                             .flagged_tokens = fidelity.flagged,
                             .note_id = stored.note.id,
                             .outcome = stored.outcome,
                             .fidelity_status = fidelity.any_flagged() ? "flagged" : "clean",
                             .model_used = reply.model,
                             .cost_usd = reply.cost_usd};
  // Written last, after each step that can return an error. A row written earlier would make the
  // next look answer "duplicate" for a commit whose note was never stored.
  log_commit_harvest(*harvester.database, harvester.project_path, record, stored.note.id, *harvester.clock);
  return stored.outcome;
}

// Flattens two layers of failure into one text: the pool task itself failing, which gets its own
// prefix, and the vault error the job returned. Only after both checks is the double dereference
// valid.
template <class T>
Result<T, std::string> shown(Result<Result<T, RecallVaultError>, rt::JoinError> done) {
  if (!done.has_value()) return fail("harvest task failed: " + done.error().panic_message());
  if (!done->has_value()) return fail(done->error().display());
  return std::move(**done);
}

}  // namespace

boost::asio::awaitable<HarvestAnswer> harvest_head_commit(std::shared_ptr<const CommitHarvester> harvester,
                                                          std::string head) {
  auto start_job = [harvester, head] { return start_harvest(*harvester, head); };
  auto started = co_await rt::run_blocking(std::move(start_job));
  auto start = shown<HarvestStart>(std::move(started));
  if (!start.has_value()) co_return fail(std::move(start.error()));
  if (auto* label = std::get_if<std::string>(&*start)) co_return std::move(*label);
  // Shared so that the finishing job can hold the commit without copying its patches, while the
  // prompt is still built from it here.
  auto harvest = std::make_shared<CommitToHarvest>(std::get<CommitToHarvest>(std::move(*start)));

  RecallSelectionRequest request{.provider = harvester->recall.harvester_provider,
                                 .model = harvester->recall.harvester_model,
                                 .system_text = std::string(harvester_system_prompt()),
                                 .user_text = build_harvest_user_prompt(harvest->commit),
                                 .thinking = harvester->recall.harvester_thinking,
                                 .timeout = harvester->model_timeout};
  // Checked only after the first job, so skips and duplicates are still answered when no model
  // client is set up.
  if (!harvester->model.client) co_return fail(std::string("config error: no model client"));
  auto asked = harvester->model.client->complete(std::move(request), harvester->model.api_key,
                                                 harvester->model.pricing);
  Result<RecallModelReply, std::string> reply = co_await std::move(asked);
  if (!reply.has_value()) co_return fail(std::move(reply.error()));

  // Taken only once the model has answered, so a slow request does not keep others waiting for
  // this vault. The guard lives in the coroutine and covers the whole finishing job, from the
  // similarity search to the harvest row.
  auto guard = co_await vault_mutex_for(harvester->vault_root).lock();
  auto finish_job = [harvester, harvest, answer = std::move(*reply)] {
    return finish_harvest(*harvester, *harvest, answer);
  };
  auto finished = co_await rt::run_blocking(std::move(finish_job));
  co_return shown<std::string>(std::move(finished));
}

HeadCommitHarvest make_head_commit_harvest(std::shared_ptr<const CommitHarvester> harvester) {
  // The lambda is not itself a coroutine; it passes its pointer by value, so a harvest under way
  // keeps the harvester alive even if this function object is destroyed.
  return [harvester = std::move(harvester)](std::string head) {
    return harvest_head_commit(harvester, std::move(head));
  };
}

}  // namespace qz::recall
