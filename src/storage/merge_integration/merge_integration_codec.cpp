/*
 * Turns a merge integration run into the JSON payload of its ledger row and back, and checks that
 * the two still agree. Encoding reads its own text back before returning it; decoding goes from
 * plain column checks through the payload to the file system, where stored path keys are compared
 * with what the paths resolve to now. Loading one record decodes it while the connection is held,
 * whereas the listing of active rows first collects them and decodes them afterwards. The session
 * check at the end uses the same path resolution to compare a session's row with keys supplied by
 * the caller.
 */
#include "storage/merge_integration/merge_integration_codec.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/app_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "storage/records/merge_integration_ledger.hpp"

namespace qz::storage {
namespace {

// Shared by the run id a caller asks for and by the source_session_id read from a row.
constexpr std::size_t kRunIdLimit = 128;

// Puts the run id into the message, so that one bad row among many can be found: revision 0 of run
// r1 gives "stored run r1 has invalid revision 0".
AppError stored(const MergeIntegrationLedgerRow& row, std::string_view detail) {
  return invalid_merge_integration_run(fmt::format("stored run {} {}", row.run_id, detail));
}

// These columns repeat fields of the payload, and queries filter on them, so a difference would
// let a row be selected by a state its payload denies. The status is compared through
// ledger_status_for, since the column holds the ledger's form of it. The revision, the source
// session id and the two path keys are not compared here; the decoder checks them on their own.
bool columns_match_payload(const MergeIntegrationLedgerRow& row, const MergeIntegrationRun& run) {
  return row.run_id == run.id && row.current_session_id == run.session_id && row.project_path == run.project_path &&
         row.source_worktree_path == run.worktree_path && row.source_branch == run.source_branch &&
         row.base_branch == run.base_branch && row.session_base_tree_sha == run.session_base_tree_sha &&
         row.intent == run.intent && row.status == ledger_status_for(run.status) && row.created_at == run.created_at &&
         row.updated_at == run.updated_at;
}

// A key that cannot be computed (the directory is gone, or is no directory)
// skips the comparison; one that resolves elsewhere does not. The common
// case, a path that still resolves to its key, needs no directory test: the
// key was a directory when it was reserved.
Result<void> check_key_still_matches(const MergeIntegrationLedgerRow& row, std::string_view path,
                                     std::string_view stored_key, std::string_view what) {
  // The string copy supplies the terminating zero a string_view does not promise. With a null
  // buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (resolved == nullptr || stored_key == resolved.get()) return {};
  struct stat info {};
  const bool directory = ::stat(resolved.get(), &info) == 0 && S_ISDIR(info.st_mode);
  // canonical_path_key refuses such targets too, so there would be no key to compare with.
  if (!directory || !is_valid_utf8(resolved.get())) return {};
  // Reached, for example, when the key is /a/p and /a/p has since become a link to the directory
  // /b/p.
  return fail(stored(row, fmt::format("canonical {} identity no longer matches", what)));
}

}  // namespace

// Resolves links, "." and "..", so that different spellings of one directory give one key:
// /w/../p/ and /p both become /p when no links are involved. Every component must exist, and a
// relative path is taken from the process's working directory.
Result<std::string> canonical_path_key(std::string_view path, std::string_view label) {
  const std::string text(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (resolved == nullptr) {
    // Saved first, because the calls that build the message may overwrite errno.
    const int error = errno;
    return fail(invalid_merge_integration_run(
        fmt::format("{} cannot be resolved exactly: {} (os error {})", label, std::strerror(error), error)));
  }
  struct stat info {};
  // realpath also succeeds for regular files, so the kind is tested apart. A directory that
  // vanishes between the two calls ends here as well.
  if (::stat(resolved.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(invalid_merge_integration_run(fmt::format("{} is not a directory", label)));
  }
  std::string key(resolved.get());
  if (!is_valid_utf8(key)) {
    return fail(invalid_merge_integration_run(fmt::format("{} resolves to a path that is not valid UTF-8", label)));
  }
  return key;
}

std::string merge_integration_timestamp_now(const time::Clock& clock) {
  return time::rfc3339(clock.now(), time::Fraction::kMillis, time::Offset::kZ);
}

// Returns a text only after reading it back into an equal run, so a payload that would lose or
// change a value is refused before a caller can store it.
Result<std::string> encode_merge_integration_payload(const MergeIntegrationRun& run) {
  QZ_TRY_VOID(validate_merge_integration_run(run));
  std::string text = json::encode_text(run);
  // A payload of exactly the limit passes, one byte more fails. The decoder compares in the same
  // way, so a size accepted here is accepted there.
  if (text.size() > kMergeIntegrationPayloadLimit) {
    return fail(invalid_merge_integration_run(
        fmt::format("payload exceeds the {}-byte limit", kMergeIntegrationPayloadLimit)));
  }
  auto parsed = json::parse(text);
  if (!parsed.has_value()) {
    return fail(invalid_merge_integration_run(fmt::format("payload is not valid JSON: {}", parsed.error().display())));
  }
  if (parsed->as_object() == nullptr) return fail(invalid_merge_integration_run("payload must be a JSON object"));
  auto reread = json::decode<MergeIntegrationRun>(*parsed);
  if (!reread.has_value()) {
    return fail(
        invalid_merge_integration_run(fmt::format("payload object is malformed: {}", reread.error().display())));
  }
  // Catches what a successful decode cannot show, such as a field the encoder left out that came
  // back as its default.
  if (!(*reread == run)) return fail(invalid_merge_integration_run("payload does not round-trip to the supplied run"));
  return text;
}

// The order of the checks matters: the version comes first because the rest assumes the layout of
// version 1, and the file system is asked last, once the row is consistent in itself. It can block
// on path resolution.
Result<StoredMergeIntegrationRun> decode_merge_integration_row(const MergeIntegrationLedgerRow& row) {
  if (row.schema_version != 1) {
    return fail(stored(row, fmt::format("has unsupported schema version {}", row.schema_version)));
  }
  if (row.revision < 1) return fail(stored(row, fmt::format("has invalid revision {}", row.revision)));
  QZ_TRY_VOID(check_required_text("stored source_session_id", row.source_session_id, kRunIdLimit));
  // Tested before any parsing, so an oversized text costs no more than this comparison.
  if (row.payload_json.size() > kMergeIntegrationPayloadLimit) {
    return fail(stored(row, "exceeds the payload boundary"));
  }
  // Read from the text, so that a key given twice is refused; the value is
  // parsed apart only to name what is wrong with a payload that fails.
  const auto first = row.payload_json.find_first_not_of(" \t\r\n");
  // An empty or blank payload gives npos, and the short circuit then keeps it from being used as
  // an index.
  const bool opens_object = first != std::string::npos && row.payload_json[first] == '{';
  auto run = opens_object ? json::decode_text<MergeIntegrationRun>(row.payload_json)
                          : Result<MergeIntegrationRun, json::JsonError>(
                                std::unexpect, json::JsonError::data("payload is not an object"));
  if (!run.has_value()) {
    // Tells three cases apart: text that is no JSON, JSON of another kind such as [1], and an
    // object that does not decode, which is reported with the first attempt's error.
    auto parsed = json::parse(row.payload_json);
    if (!parsed.has_value()) {
      return fail(stored(row, fmt::format("has invalid payload JSON: {}", parsed.error().display())));
    }
    if (parsed->as_object() == nullptr) return fail(stored(row, "payload is not an object"));
    return fail(stored(row, fmt::format("payload is malformed: {}", run.error().message())));
  }
  // Decoding proves only the shape of the payload; the rules for its values are applied again, as
  // they were when encoding.
  QZ_TRY_VOID(validate_merge_integration_run(*run));
  if (!columns_match_payload(row, *run)) {
    return fail(stored(row, "payload does not match its checked identity/status columns"));
  }
  // The comparison below is skipped for a path that no longer resolves, so bad keys must be caught
  // here. Equal keys would make the project and its worktree the same directory.
  if (is_blank(row.project_path_key) || is_blank(row.source_worktree_key) ||
      row.project_path_key == row.source_worktree_key) {
    return fail(stored(row, "has invalid canonical path identities"));
  }
  QZ_TRY_VOID(check_key_still_matches(row, run->project_path, row.project_path_key, "project"));
  QZ_TRY_VOID(check_key_still_matches(row, run->worktree_path, row.source_worktree_key, "worktree"));
  // The revision is taken from the column, not from the payload.
  return StoredMergeIntegrationRun{.run = std::move(*run), .revision = row.revision};
}

// No such run is an empty optional, not an error; a row that exists but does not decode is an
// error.
Result<std::optional<StoredMergeIntegrationRun>> load_merge_integration_record(Connection& connection,
                                                                               std::string_view run_id) {
  QZ_TRY(std::optional<MergeIntegrationLedgerRow> row, read_merge_integration_run(connection, run_id));
  if (!row.has_value()) return std::optional<StoredMergeIntegrationRun>();
  QZ_TRY(StoredMergeIntegrationRun decoded, decode_merge_integration_row(*row));
  return std::optional<StoredMergeIntegrationRun>(std::move(decoded));
}

Result<std::optional<StoredMergeIntegrationRun>> load_authoritative_merge_integration_record(Database& database,
                                                                                             std::string_view run_id) {
  // A bad id is refused before the connection is asked for.
  QZ_TRY_VOID(check_required_text("run_id", run_id, kRunIdLimit));
  return database.with_connection([&](Connection& connection) -> Result<std::optional<StoredMergeIntegrationRun>> {
    return load_merge_integration_record(connection, run_id);
  });
}

// Returns the rows undecoded, so that the caller can let go of the connection before paths are
// resolved. The run id settles the order of rows created at the same time.
Result<std::vector<MergeIntegrationLedgerRow>> list_active_merge_integration_rows(Connection& connection) {
  constexpr ListSentences kSentences{"Prepare merge integration guard query failed: ",
                                     "Query merge integration guards failed: ",
                                     "Decode merge integration guard row failed: "};
  // Formatted once, on the first call. The column list has to keep the order
  // map_merge_integration_ledger_row reads.
  static const std::string sql = fmt::format(
      "SELECT {} FROM merge_integration_runs WHERE status = 'active' ORDER BY created_at ASC, run_id ASC",
      kMergeIntegrationLedgerColumns);
  // Every guarded write and every prompt asks: cached.
  QZ_TRY(CachedStatement statement, with_context(connection.prepare_cached(sql), kSentences.prepare));
  return query_list_with_capacity(*statement, kSentences, 0, map_merge_integration_ledger_row);
}

// Keeps one entry for each row, in order, with either decoded or decode_failure set. A row that
// fails therefore still shows its paths and keys from the columns, and does not hide the others.
std::vector<ActiveMergeIntegrationEntry> decode_active_merge_integration_rows(
    std::vector<MergeIntegrationLedgerRow> rows) {
  std::vector<ActiveMergeIntegrationEntry> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) {
    // Copied rather than moved, because the decoder below still needs the row's columns to compare
    // with the payload.
    ActiveMergeIntegrationEntry entry{.run_id = row.run_id,
                                      .current_session_id = row.current_session_id,
                                      .project_path = row.project_path,
                                      .source_worktree_path = row.source_worktree_path,
                                      .project_path_key = row.project_path_key,
                                      .source_worktree_key = row.source_worktree_key,
                                      .decoded = std::nullopt,
                                      .decode_failure = std::nullopt,
                                      .revision = row.revision};
    auto decoded = decode_merge_integration_row(row);
    if (decoded.has_value()) {
      entry.decoded = std::move(decoded->run);
    } else {
      entry.decode_failure = decoded.error().display();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<ActiveMergeIntegrationEntry>> list_active_merge_integration_entries(Database& database) {
  QZ_TRY(auto rows,
         database.with_connection([&](Connection& connection) -> Result<std::vector<MergeIntegrationLedgerRow>> {
           return list_active_merge_integration_rows(connection);
         }));
  // Path resolution blocks on the file system: not under the database lock.
  return decode_active_merge_integration_rows(std::move(rows));
}

// Both keys must already be in the form canonical_path_key gives, since they are compared as text
// with the session's freshly resolved paths.
Result<void> verify_durable_session_identity(Connection& connection, std::string_view session_id,
                                             std::string_view project_path_key,
                                             std::string_view source_worktree_key, std::string_view source_branch,
                                             const std::optional<std::string>& session_base_tree_sha) {
  struct SessionIdentity {
    std::string project_path;
    std::string isolation;
    std::optional<std::string> worktree_path;
    std::optional<std::string> branch;
    std::optional<std::string> base_tree_sha;
  };
  // The indexes follow the column order of the SELECT below; change both together.
  auto read_identity = [](const Row& row) -> Result<SessionIdentity, SqlError> {
    SessionIdentity identity;
    QZ_TRY(identity.project_path, row.text(0));
    QZ_TRY(identity.isolation, row.text(1));
    QZ_TRY(identity.worktree_path, row.optional_text(2));
    QZ_TRY(identity.branch, row.optional_text(3));
    QZ_TRY(identity.base_tree_sha, row.optional_text(4));
    return identity;
  };
  QZ_TRY(auto session,
         with_context(query_optional_row(connection,
                                         "SELECT project_path, isolation, worktree_path, branch, base_tree_sha "
                                         "FROM sessions WHERE id = ?1",
                                         read_identity, session_id),
                      "Load durable session identity for merge integration failed: "));
  if (!session.has_value()) {
    return fail(
        invalid_merge_integration_run(fmt::format("session_id {} does not identify a durable session", session_id)));
  }
  // Unlike the check of a stored row, a path that cannot be resolved is an error here, not a
  // skipped comparison.
  QZ_TRY(const std::string project_key, canonical_path_key(session->project_path, "session project_path"));
  if (!session->worktree_path.has_value()) {
    return fail(invalid_merge_integration_run(fmt::format("session_id {} has no durable worktree_path", session_id)));
  }
  QZ_TRY(const std::string worktree_key, canonical_path_key(*session->worktree_path, "session worktree_path"));
  // An absent branch never equals the given one. For the base tree, two absent values match, but
  // one absent and one present do not.
  const bool owns = session->isolation == "worktree" && project_key == project_path_key &&
                    worktree_key == source_worktree_key && session->branch == source_branch &&
                    session->base_tree_sha == session_base_tree_sha;
  if (!owns) {
    return fail(invalid_merge_integration_run(
        fmt::format("session_id {} does not own the canonical project/worktree/source-branch identity", session_id)));
  }
  return {};
}

}  // namespace qz::storage
