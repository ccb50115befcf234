/*
 * Writes claims and indexed files into the store and reads claims back by path, symbol, rank,
 * search text or landmine mark. A claim is spread over its own row, path rows, evidence rows and a
 * full-text row that shares its rowid; a batch writes the ordinary rows first and the full-text
 * rows last. Reads take the store's read lock, map rows by column position, drop project-wide
 * claims shadowed by the workspace's own and then attach evidence. Write failures are returned to
 * the caller, while read failures just shorten the result.
 */
#include "project_context/store/claim_store.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "project_context/store/match_queries.hpp"
#include "project_context/store/store_database.hpp"
#include "utils/redaction.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {

namespace {

// An update keeps the row and so its rowid, which the path and full-text rows are keyed by.
// created_at is left out of the update, so a rewritten claim keeps the time it was first stored
// with. RETURNING gives the rowid for an insert and an update alike.
constexpr std::string_view kUpsertClaim =
    "INSERT INTO pc_claims (id, project_key, workspace_key, claim_type, claim_text, negative_knowledge, branch, "
    "head_commit, paths, symbols, authority, confidence, status, source_id, created_at, updated_at, invalidated_by) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) ON CONFLICT(id) DO UPDATE SET project_key = "
    "excluded.project_key, workspace_key = excluded.workspace_key, claim_type = excluded.claim_type, claim_text = "
    "excluded.claim_text, negative_knowledge = excluded.negative_knowledge, branch = excluded.branch, head_commit = "
    "excluded.head_commit, paths = excluded.paths, symbols = excluded.symbols, authority = excluded.authority, "
    "confidence = excluded.confidence, status = excluded.status, source_id = excluded.source_id, updated_at = "
    "excluded.updated_at, invalidated_by = excluded.invalidated_by RETURNING rowid";
constexpr std::string_view kDeleteClaimText = "DELETE FROM pc_claims_fts WHERE rowid = ?1";
constexpr std::string_view kInsertClaimText =
    "INSERT INTO pc_claims_fts (rowid, claim_text, paths, symbols) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteClaimPaths = "DELETE FROM pc_claim_paths WHERE claim_rowid = ?1";
// OR IGNORE is for a claim that lists a path twice: a repeated pair that breaks a uniqueness rule
// of the table is skipped instead of failing the batch.
constexpr std::string_view kInsertClaimPath =
    "INSERT OR IGNORE INTO pc_claim_paths (claim_rowid, path) VALUES (?1, ?2)";
constexpr std::string_view kDeleteClaimEvidence = "DELETE FROM pc_evidence_refs WHERE claim_id = ?1";
// A reference id already stored moves to the claim that writes it last, since claim_id is among
// the updated columns; the project and workspace keys keep their first values.
constexpr std::string_view kUpsertEvidence =
    "INSERT INTO pc_evidence_refs (id, project_key, workspace_key, claim_id, source_type, source_uri, path, "
    "line_start, line_end, symbol, revision, content_hash, excerpt_hash, captured_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT(id) DO UPDATE SET claim_id = excluded.claim_id, source_type = "
    "excluded.source_type, source_uri = excluded.source_uri, path = excluded.path, line_start = excluded.line_start, "
    "line_end = excluded.line_end, symbol = excluded.symbol, revision = excluded.revision, content_hash = "
    "excluded.content_hash, excerpt_hash = excluded.excerpt_hash, captured_at = excluded.captured_at";
// The largest limit a claim query runs with; a larger request is lowered to it.
constexpr std::uint32_t kClaimReadCap = 500;

// claim_from_row reads these by position, from 0 for id to 16 for invalidated_by, so the two must
// change together. A query using them has to name the table `pc_claims c`.
constexpr std::string_view kClaimColumns =
    "c.id, c.project_key, c.workspace_key, c.claim_type, c.claim_text, c.negative_knowledge, c.branch, c.head_commit, "
    "c.paths, c.symbols, c.authority, c.confidence, c.status, c.source_id, c.created_at, c.updated_at, c.invalidated_by";

// Text that is not a JSON array gives an empty list, and elements that are not strings are
// skipped: ["a",1,"b"] gives a and b.
std::vector<std::string> texts_of_json(const std::string& text) {
  std::vector<std::string> texts;
  auto parsed = json::parse(text);
  if (!parsed.has_value() || parsed->as_array() == nullptr) return texts;
  for (const auto& value : *parsed->as_array()) {
    if (const auto* item = value.as_string()) texts.push_back(*item);
  }
  return texts;
}

template <class Statement>
Result<void, ProjectContextError> run_statement(Statement& statement) {
  auto done = statement->run();
  if (!done.has_value()) return fail(store_error(done.error()));
  return {};
}

// Binds the arguments in order, so a caller must list them by the parameter numbers of its SQL.
template <class Statement, class... Args>
Result<void, ProjectContextError> bind_args(Statement& statement, const Args&... args) {
  auto bound = statement->bind_all(args...);
  if (!bound.has_value()) return fail(store_error(bound.error()));
  return {};
}

// The separator is not escaped inside the items, so the result is fit for searching and comparing
// but not for splitting again.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// A claim's full-text row, written after every table row of the batch.
struct ClaimTextRow {
  // Known once the upsert has returned it; the full-text row is stored under the same number.
  std::int64_t rowid = 0;
  // Whether the claim was stored before this write, in which case its old full-text row has to go
  // first.
  bool existed = false;
  const StoredClaim* claim = nullptr;
  std::string text;  // the claim text as stored, secrets redacted
  std::string paths;    // space-joined
  std::string symbols;  // space-joined
};

// Writes one claim's table rows and returns the full-text row still to be written. The caller must
// hold a transaction, because a failure part of the way through leaves the earlier statements to
// be undone with it.
Result<ClaimTextRow, ProjectContextError> write_claim(storage::Connection& connection, const StoredClaim& claim) {
  ClaimTextRow text_row{.claim = &claim,
                        .text = utils::redact_secrets_in_text(claim.claim_text),
                        .paths = joined(claim.paths, " "),
                        .symbols = joined(claim.symbols, " ")};
  // SQLite stores a NaN as NULL, so a confidence that is not finite becomes 0.0 here.
  const double confidence = std::isfinite(claim.confidence) ? claim.confidence : 0.0;
  // Outside 1 to 6 the authority falls to 1, the rank that sorts last in the reads: 0 and 7 both
  // become 1.
  const std::int64_t authority = claim.authority >= 1 && claim.authority <= 6 ? claim.authority : 1;
  // A new claim has no full-text row or membership to take back.
  {
    // Must run before the upsert, after which the id is present in both cases.
    auto lookup = connection.prepare_cached("SELECT 1 FROM pc_claims WHERE id = ?1");
    if (!lookup.has_value()) return fail(store_error(lookup.error()));
    QZ_TRY_VOID(bind_args(*lookup, claim.id));
    auto row = (*lookup)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    text_row.existed = *row;
  }
  {
    auto upsert = connection.prepare_cached(kUpsertClaim);
    if (!upsert.has_value()) return fail(store_error(upsert.error()));
    QZ_TRY_VOID(bind_args(*upsert, claim.id, claim.project_key, claim.workspace_key, claim.claim_type, text_row.text,
                          claim.negative_knowledge, claim.branch, claim.head_commit, json_texts(claim.paths),
                          json_texts(claim.symbols), authority, confidence, claim.status, claim.source_id, claim.created_at, claim.updated_at,
                          json_texts(claim.invalidated_by)));
    // The first step does the write and yields the row with the rowid, which is read before run()
    // moves the statement on.
    auto row = (*upsert)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    text_row.rowid = (*upsert)->template get<std::int64_t>(0);
    (void)(*upsert)->run();
  }
  // The old path rows go before the new ones are added, so a path the claim no longer names stops
  // finding it.
  if (text_row.existed) {
    auto statement = connection.prepare_cached(kDeleteClaimPaths);
    if (!statement.has_value()) return fail(store_error(statement.error()));
    QZ_TRY_VOID(bind_args(*statement, text_row.rowid));
    QZ_TRY_VOID(run_statement(*statement));
  }
  for (const auto& path : claim.paths) {
    auto statement = connection.prepare_cached(kInsertClaimPath);
    if (!statement.has_value()) return fail(store_error(statement.error()));
    QZ_TRY_VOID(bind_args(*statement, text_row.rowid, path));
    QZ_TRY_VOID(run_statement(*statement));
  }
  // A rewritten claim cites what its writer gives now, not what it gave
  // before: the references it no longer lists go.
  {
    auto statement = connection.prepare_cached(kDeleteClaimEvidence);
    if (!statement.has_value()) return fail(store_error(statement.error()));
    QZ_TRY_VOID(bind_args(*statement, claim.id));
    QZ_TRY_VOID(run_statement(*statement));
  }
  // Comes after the delete above, which would otherwise take the new references too; an empty list
  // leaves the claim without references.
  for (const auto& evidence : claim.evidence) {
    auto statement = connection.prepare_cached(kUpsertEvidence);
    if (!statement.has_value()) return fail(store_error(statement.error()));
    // An absent path stays absent instead of becoming an empty text.
    std::optional<std::string> path;
    if (evidence.path) path = utils::redact_secrets_in_text(*evidence.path);
    QZ_TRY_VOID(bind_args(*statement, evidence.id, claim.project_key, claim.workspace_key, claim.id, evidence.source_type,
                          utils::redact_secrets_in_text(evidence.source_uri), path, evidence.line_start,
                          evidence.line_end, evidence.symbol, evidence.revision, evidence.content_hash,
                          evidence.excerpt_hash, evidence.captured_at));
    QZ_TRY_VOID(run_statement(*statement));
  }
  return text_row;
}

// The full-text side of a batch, in ascending rowid order and after all the
// ordinary rows: every statement with its own statement transaction makes the
// full-text table flush its pending terms as a new segment, and a rowid below
// the last one written does the same, so writing them interleaved with the
// table rows turned one batch into thousands of tiny segments to merge.
Result<void, ProjectContextError> write_claim_texts(storage::Connection& connection, std::vector<ClaimTextRow> rows) {
  // Rowids 7, 3 and 5 are written as 3, 5, 7. An updated claim keeps its old rowid, so the order
  // in which the claims were given says nothing about the order of their rowids.
  std::sort(rows.begin(), rows.end(), [](const ClaimTextRow& a, const ClaimTextRow& b) { return a.rowid < b.rowid; });
  for (const auto& row : rows) {
    // The upsert changed the table row alone; the full-text row of the previous write is still
    // there under the same rowid.
    if (row.existed) {
      auto statement = connection.prepare_cached(kDeleteClaimText);
      if (!statement.has_value()) return fail(store_error(statement.error()));
      QZ_TRY_VOID(bind_args(*statement, row.rowid));
      QZ_TRY_VOID(run_statement(*statement));
    }
    auto statement = connection.prepare_cached(kInsertClaimText);
    if (!statement.has_value()) return fail(store_error(statement.error()));
    QZ_TRY_VOID(bind_args(*statement, row.rowid, row.text, row.paths, row.symbols));
    QZ_TRY_VOID(run_statement(*statement));
  }
  return {};
}

// Expects the statement to stand on a row selected with kClaimColumns. Evidence is not part of
// that row; attach_evidence adds it later.
StoredClaim claim_from_row(storage::Statement& row) {
  StoredClaim claim;
  claim.id = row.get<std::string>(0);
  claim.project_key = row.get<std::string>(1);
  claim.workspace_key = row.get<std::string>(2);
  claim.claim_type = row.get<std::string>(3);
  claim.claim_text = row.get<std::string>(4);
  claim.negative_knowledge = row.get<bool>(5);
  claim.branch = row.get<std::optional<std::string>>(6);
  claim.head_commit = row.get<std::optional<std::string>>(7);
  claim.paths = texts_of_json(row.get<std::string>(8));
  claim.symbols = texts_of_json(row.get<std::string>(9));
  // Checked again on reading, so a row holding a value outside 1 to 6 still gives a rank within
  // the range.
  const auto authority = row.get<std::int64_t>(10);
  claim.authority = authority >= 1 && authority <= 6 ? authority : 1;
  claim.confidence = row.get<double>(11);
  claim.status = row.get<std::string>(12);
  claim.source_id = row.get<std::string>(13);
  claim.created_at = row.get<std::string>(14);
  claim.updated_at = row.get<std::string>(15);
  claim.invalidated_by = texts_of_json(row.get<std::string>(16));
  return claim;
}

// Each claim's evidence references, by id; a failed read leaves a claim
// without them.
void attach_evidence(storage::Connection& connection, std::vector<StoredClaim>& claims) {
  if (claims.empty()) return;
  // Prepared once and bound anew for each claim, on the connection the claims came from and still
  // under its lock.
  auto statement = connection.prepare(
      "SELECT id, source_type, source_uri, path, line_start, line_end, symbol, revision, content_hash, excerpt_hash, "
      "captured_at FROM pc_evidence_refs WHERE claim_id = ?1 ORDER BY id");
  if (!statement.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", statement.error().message);
    return;
  }
  for (auto& claim : claims) {
    // A statement that has been stepped must be reset before it takes new bindings.
    statement->reset();
    if (!statement->bind_all(claim.id).has_value()) continue;
    while (true) {
      auto row = statement->step();
      // An error ends this claim's references as the last row would, keeping those already read;
      // the next claim starts afresh.
      if (!row.has_value() || !*row) break;
      claim.evidence.push_back({.id = statement->get<std::string>(0),
                                .source_type = statement->get<std::string>(1),
                                .source_uri = statement->get<std::string>(2),
                                .path = statement->get<std::optional<std::string>>(3),
                                .line_start = statement->get<std::optional<std::int64_t>>(4),
                                .line_end = statement->get<std::optional<std::int64_t>>(5),
                                .symbol = statement->get<std::optional<std::string>>(6),
                                .revision = statement->get<std::optional<std::string>>(7),
                                .content_hash = statement->get<std::optional<std::string>>(8),
                                .excerpt_hash = statement->get<std::optional<std::string>>(9),
                                .captured_at = statement->get<std::string>(10)});
    }
  }
}

// What makes two claims say the same thing: type, negative knowledge and
// the sets of paths and symbols (in any order).
std::string claim_identity_key(const StoredClaim& claim) {
  // Takes a copy, so the claim keeps its own order; "b.cpp", "a.cpp" and "a.cpp", "b.cpp" both
  // give "a.cpp,b.cpp".
  const auto sorted_joined = [](std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return joined(texts, ",");
  };
  // The zero bytes keep neighbouring parts apart: path "x" without symbols differs from symbol "x"
  // without paths. The claim text is not part of the key, so two claims worded differently can
  // still match.
  std::string key = claim.claim_type;
  key += '\0';
  key += claim.negative_knowledge ? "true" : "false";
  key += '\0';
  key += sorted_joined(claim.paths);
  key += '\0';
  key += sorted_joined(claim.symbols);
  return key;
}

// A project-wide claim that repeats a claim of the workspace read with it
// gives way to the workspace's own; the order is kept.
void drop_shadowed_project_claims(std::vector<StoredClaim>& claims) {
  // A first pass collects the workspace's keys, since a project-wide claim may come before the one
  // that shadows it. Claims are compared within this list alone: a workspace claim cut off by the
  // query's limit shadows nothing.
  std::set<std::string> workspace_keys;
  for (const auto& claim : claims) {
    if (!claim.workspace_key.empty()) workspace_keys.insert(claim_identity_key(claim));
  }
  // With no workspace claim there is nothing to shadow, and the keys of the project-wide claims
  // need not be built.
  if (workspace_keys.empty()) return;
  std::erase_if(claims, [&](const StoredClaim& claim) {
    return claim.workspace_key.empty() && workspace_keys.contains(claim_identity_key(claim));
  });
}

// 0 becomes 1, 50 stays 50 and 9000 becomes 500.
std::int64_t clamp_claim_limit(std::uint32_t limit) {
  return static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, kClaimReadCap));
}

// The claims of the statement's rows, in row order; a failure is logged and
// ends the rows.
template <class... Args>
std::vector<StoredClaim> query_claim_rows(storage::Statement& statement, const Args&... args) {
  std::vector<StoredClaim> claims;
  // Lets read_claims_naming run one statement again for the next value; SQLite refuses bindings on
  // a statement in the middle of its rows.
  statement.reset();
  if (auto bound = statement.bind_all(args...); !bound.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", bound.error().message);
    return claims;
  }
  while (true) {
    auto row = statement.step();
    if (!row.has_value()) {
      QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", row.error().message);
      break;
    }
    if (!*row) break;
    claims.push_back(claim_from_row(statement));
  }
  return claims;
}

// The rows of one claim query, the shadowed project-wide ones left out, with
// their evidence.
template <class... Args>
std::vector<StoredClaim> read_claims(ContextStore& store, const std::string& sql, const Args&... args) {
  // Held until the evidence is attached, so the claims and their references are read through the
  // same connection.
  auto connection = store.read_lock();
  auto statement = connection->prepare(sql);
  if (!statement.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", statement.error().message);
    return {};
  }
  auto claims = query_claim_rows(*statement, args...);
  // Runs after the query's LIMIT, so the result can be shorter than the limit although more rows
  // exist: ten rows with two shadowed give eight. Evidence follows, so the dropped claims cost no
  // query.
  drop_shadowed_project_claims(claims);
  attach_evidence(*connection, claims);
  return claims;
}

// The claims naming any of `values`, taken value by value in the given order:
// each value's best `limit` claims (by `sql`, which binds the value as ?3)
// follow those of the values before it, a claim already taken is not taken
// again, and no further value is read once `limit` claims are held. Then the
// shadowed project-wide claims go and the list is cut to `limit`.
std::vector<StoredClaim> read_claims_naming(ContextStore& store, const std::string& sql, std::string_view project_key,
                                            std::string_view workspace_key, const std::vector<std::string>& values,
                                            std::uint32_t limit) {
  if (values.empty()) return {};
  const auto clamped = static_cast<std::size_t>(clamp_claim_limit(limit));
  auto connection = store.read_lock();
  auto statement = connection->prepare(sql);
  if (!statement.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", statement.error().message);
    return {};
  }
  // With a limit of 3, a first value giving c1 and c2 and a second giving c2, c3 and c4 leave c1,
  // c2, c3, c4 here: the second value is read because two is still under the limit, and c2 is
  // taken once. The list can thus pass the limit before it is cut.
  std::vector<StoredClaim> claims;
  std::set<std::string> taken;
  for (const auto& value : values) {
    if (claims.size() >= clamped) break;
    for (auto& claim : query_claim_rows(*statement, std::string(project_key), std::string(workspace_key), value,
                                        static_cast<std::int64_t>(clamped))) {
      if (taken.insert(claim.id).second) claims.push_back(std::move(claim));
    }
  }
  // Shadowed claims go before the cut, so their places fall to later ones: if c3 shadows c1 in c1,
  // c2, c3, c4, a limit of 3 still returns three claims.
  drop_shadowed_project_claims(claims);
  if (claims.size() > clamped) claims.resize(clamped);
  attach_evidence(*connection, claims);
  return claims;
}

}  // namespace

// Neither begins nor commits: the caller holds the transaction and must not commit after a
// failure, since some claims may already be written. The table rows of the whole batch come first,
// then the full-text rows gathered from them.
Result<void, ProjectContextError> write_claims_in_transaction(storage::Connection& connection,
                                                              const std::vector<StoredClaim>& claims) {
  std::vector<ClaimTextRow> text_rows;
  text_rows.reserve(claims.size());
  for (const auto& claim : claims) {
    auto written = write_claim(connection, claim);
    if (!written.has_value()) return fail(std::move(written).error());
    text_rows.push_back(std::move(written).value());
  }
  return write_claim_texts(connection, std::move(text_rows));
}

Result<void, ProjectContextError> upsert_claims(ContextStore& store, const std::vector<StoredClaim>& claims) {
  auto connection = store.lock();
  // Immediate mode takes the write lock at the start. write_claim begins with a SELECT, and a
  // deferred transaction would then have to turn from reading to writing, which SQLite can refuse
  // as busy. Declared after the lock, tx is also destroyed before it, while the connection is
  // still held.
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  QZ_TRY_VOID(write_claims_in_transaction(*connection, claims));
  auto committed = tx->commit();
  if (!committed.has_value()) return fail(store_error(committed.error()));
  return {};
}

// Matches whole paths through pc_claim_paths, so "src" does not find "src/a.cpp". The highest
// authority comes first, then the latest updated_at; the id settles ties, so equal ranks come in a
// fixed order.
std::vector<StoredClaim> read_claims_for_paths(ContextStore& store, std::string_view project_key,
                                               std::string_view workspace_key, const std::vector<std::string>& paths,
                                               std::uint32_t limit) {
  // read_claims_naming binds project, workspace, value and limit as ?1 to ?4, so the query has to
  // use the numbers in that sense. An empty workspace key in a row marks it as project-wide.
  const std::string sql = "SELECT " + std::string(kClaimColumns) +
                          " FROM pc_claims c WHERE c.rowid IN (SELECT claim_rowid FROM pc_claim_paths WHERE path = ?3) "
                          "AND c.project_key = ?1 AND (c.workspace_key = ?2 OR c.workspace_key = '') AND c.status <> "
                          "'invalidated' ORDER BY c.authority DESC, c.updated_at DESC, c.id LIMIT ?4";
  return read_claims_naming(store, sql, project_key, workspace_key, paths, limit);
}

// Looks for the symbol in the claim's JSON list with json_each, as a whole element. The CASE keeps
// json_each away from text that is not valid JSON, which would fail the statement; the terms of an
// AND have no promised order of evaluation. Such a claim simply does not match.
std::vector<StoredClaim> read_claims_for_symbols(ContextStore& store, std::string_view project_key,
                                                 std::string_view workspace_key, const std::vector<std::string>& symbols,
                                                 std::uint32_t limit) {
  const std::string sql = "SELECT " + std::string(kClaimColumns) +
                          " FROM pc_claims c WHERE c.project_key = ?1 AND (c.workspace_key = ?2 OR c.workspace_key = "
                          "'') AND c.status <> 'invalidated' AND CASE WHEN json_valid(c.symbols) THEN EXISTS (SELECT 1 "
                          "FROM json_each(c.symbols) s WHERE s.value = ?3) ELSE 0 END ORDER BY c.authority DESC, "
                          "c.updated_at DESC, c.id LIMIT ?4";
  return read_claims_naming(store, sql, project_key, workspace_key, symbols, limit);
}

// Ranks the scope's claims without a search value, so the limit is ?3 here. Invalidated claims are
// left out before the limit applies, shadowed project-wide ones after it.
std::vector<StoredClaim> read_top_claims(ContextStore& store, std::string_view project_key,
                                         std::string_view workspace_key, std::uint32_t limit) {
  const std::string sql = "SELECT " + std::string(kClaimColumns) +
                          " FROM pc_claims c WHERE c.project_key = ?1 AND (c.workspace_key = ?2 OR c.workspace_key = "
                          "'') AND c.status <> 'invalidated' ORDER BY c.authority DESC, c.updated_at DESC, c.id LIMIT "
                          "?3";
  return read_claims(store, sql, std::string(project_key), std::string(workspace_key), clamp_claim_limit(limit));
}

std::vector<StoredClaim> search_claims_text(ContextStore& store, std::string_view project_key,
                                            std::string_view workspace_key, std::string_view text,
                                            std::uint32_t limit) {
  // When no match query comes out of the text, the store is not read.
  const auto query = build_claim_match_query(text);
  if (!query) return {};
  // bm25 gives better matches smaller numbers, so ascending order puts the best first. The join
  // works because write_claim_texts stores the text under the claim's own rowid.
  const std::string sql = "SELECT " + std::string(kClaimColumns) +
                          " FROM pc_claims_fts f JOIN pc_claims c ON c.rowid = f.rowid WHERE pc_claims_fts MATCH ?3 "
                          "AND c.project_key = ?1 AND (c.workspace_key = ?2 OR c.workspace_key = '') AND c.status <> "
                          "'invalidated' ORDER BY bm25(pc_claims_fts), c.id LIMIT ?4";
  return read_claims(store, sql, std::string(project_key), std::string(workspace_key), *query,
                     clamp_claim_limit(limit));
}

std::vector<StoredClaim> read_landmine_claims(ContextStore& store, std::string_view project_key,
                                              std::string_view workspace_key, std::uint32_t limit) {
  // UNION drops repeats, so a landmine claim that is also negative knowledge appears once. Both
  // halves carry the project filter, which is why the outer query leaves it out. Ties in authority
  // go to the higher confidence, not to the newer claim as in read_top_claims.
  const std::string sql = "SELECT " + std::string(kClaimColumns) +
                          " FROM pc_claims c WHERE c.rowid IN (SELECT rowid FROM pc_claims WHERE project_key = ?1 AND "
                          "claim_type = 'landmine' UNION SELECT rowid FROM pc_claims WHERE project_key = ?1 AND "
                          "negative_knowledge = 1) AND (c.workspace_key = ?2 OR c.workspace_key = '') AND c.status <> "
                          "'invalidated' ORDER BY c.authority DESC, c.confidence DESC, c.id LIMIT ?3";
  return read_claims(store, sql, std::string(project_key), std::string(workspace_key), clamp_claim_limit(limit));
}

// Adds or refreshes the given files and leaves stored files that are not in the list alone. The
// files and their searchable paths are written in one transaction, so the two tables change
// together.
Result<void, ProjectContextError> upsert_scope_files(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key,
                                                     const std::vector<IndexedFile>& files) {
  // A known path keeps its id through the update, and that id is the rowid of its row in
  // pc_paths_fts.
  constexpr std::string_view kUpsertFile =
      "INSERT INTO pc_files (project_key, workspace_key, path, content_hash, size, mtime_ms, indexed_at, "
      "classification, is_untracked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(project_key, "
      "workspace_key, path) DO UPDATE SET content_hash = excluded.content_hash, size = excluded.size, mtime_ms = "
      "excluded.mtime_ms, indexed_at = excluded.indexed_at, classification = excluded.classification, is_untracked = "
      "excluded.is_untracked RETURNING id";
  // Taken once, so the files of one call share the same indexed_at.
  const std::string now = now_rfc3339();
  auto connection = store.lock();
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  // The full-text rows follow the table rows, in ascending id order (see
  // write_claim_texts).
  std::vector<std::pair<std::int64_t, const IndexedFile*>> path_rows;
  // The rows hold pointers into `files`, which outlives them, instead of copies.
  path_rows.reserve(files.size());
  for (const auto& file : files) {
    auto upsert = connection->prepare_cached(kUpsertFile);
    if (!upsert.has_value()) return fail(store_error(upsert.error()));
    QZ_TRY_VOID(bind_args(*upsert, std::string(project_key), std::string(workspace_key), file.path, file.content_hash,
                          file.size, file.mtime_ms, now, file.classification, file.is_untracked));
    auto row = (*upsert)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    path_rows.emplace_back((*upsert)->template get<std::int64_t>(0), &file);
    (void)(*upsert)->run();
  }
  // Known files return their old ids and new files get new ones, so the input order is no guide:
  // ids 9, 4, 6 are written as 4, 6, 9.
  std::sort(path_rows.begin(), path_rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, file] : path_rows) {
    // Runs for a new file too, where it removes nothing, so no lookup is needed as in write_claim.
    // A path listed twice also ends as one row.
    auto remove = connection->prepare_cached("DELETE FROM pc_paths_fts WHERE rowid = ?1");
    if (!remove.has_value()) return fail(store_error(remove.error()));
    QZ_TRY_VOID(bind_args(*remove, id));
    QZ_TRY_VOID(run_statement(*remove));
    auto insert = connection->prepare_cached("INSERT INTO pc_paths_fts (rowid, path) VALUES (?1, ?2)");
    if (!insert.has_value()) return fail(store_error(insert.error()));
    QZ_TRY_VOID(bind_args(*insert, id, file->path));
    QZ_TRY_VOID(run_statement(*insert));
  }
  auto committed = tx->commit();
  if (!committed.has_value()) return fail(store_error(committed.error()));
  return {};
}

}  // namespace qz::project_context
