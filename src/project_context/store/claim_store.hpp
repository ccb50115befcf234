#pragma once
// Writing and reading the claims of a store, with their evidence references,
// their full-text rows and their exact path membership, and the file index.
//
// Writes update rows in place (an insert that updates on conflict of its id),
// so a claim's rowid, and with it its full-text row and its path membership,
// survives an update; its evidence references become exactly the ones the
// new record lists (a reference id stored under another claim moves to
// this one). Each write is one immediate transaction under the
// store's lock (it reads the rowids it then writes), rolled back on failure.
// A path lookup is an exact, case-sensitive membership test: a file named
// "%" or "_" matches only the claims that name it. Reads give what they have
// on a failure (logged at debug level). Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

struct StoredEvidence {
  std::string id;
  std::string source_type;
  std::string source_uri;
  std::optional<std::string> path;
  std::optional<std::int64_t> line_start;
  std::optional<std::int64_t> line_end;
  std::optional<std::string> symbol;
  std::optional<std::string> revision;
  std::optional<std::string> content_hash;
  std::optional<std::string> excerpt_hash;  // digest of the cited text, where the reference cites a text
  std::string captured_at;
};

struct StoredClaim {
  std::string id;
  std::string project_key;
  std::string workspace_key;
  std::string claim_type;
  std::string claim_text;
  bool negative_knowledge = false;
  std::optional<std::string> branch;
  std::optional<std::string> head_commit;
  std::vector<std::string> paths;
  std::vector<std::string> symbols;
  std::int64_t authority = 1;
  double confidence = 0.0;  // a value that is not finite is stored as 0
  std::string status = "provisional";
  std::vector<std::string> invalidated_by;  // the ids a conflicted claim contradicts
  std::string source_id;
  // What the claim was derived from (a commit, a file digest); carried in
  // memory from a provider to the enrichment step, not stored.
  std::string source_fingerprint = {};
  std::string created_at;
  std::string updated_at;
  std::vector<StoredEvidence> evidence;
};

Result<void, ProjectContextError> upsert_claims(ContextStore& store, const std::vector<StoredClaim>& claims);
// The same writes inside the caller's open transaction, under its lock.
Result<void, ProjectContextError> write_claims_in_transaction(storage::Connection& connection,
                                                              const std::vector<StoredClaim>& claims);

// Every read below gives live claims (not "invalidated") of the workspace
// or the project-wide workspace, at most `limit` (1 to 500) of them, with
// their evidence. A project-wide claim that says what a workspace claim of
// the same read says (same type, negative knowledge, paths and symbols) is
// left out after the limit is applied, so a read may give fewer. An empty
// workspace key reads the project-wide claims alone.

// The claims that name one of `paths` exactly, path by path in the given
// order: each path's claims by authority, then updated_at descending, then
// id, after those of the paths before it; once `limit` claims are held no
// further path is read.
[[nodiscard]] std::vector<StoredClaim> read_claims_for_paths(ContextStore& store, std::string_view project_key,
                                                             std::string_view workspace_key,
                                                             const std::vector<std::string>& paths,
                                                             std::uint32_t limit);

// The claims naming one of `symbols` exactly; in the order of the path read.
[[nodiscard]] std::vector<StoredClaim> read_claims_for_symbols(ContextStore& store, std::string_view project_key,
                                                               std::string_view workspace_key,
                                                               const std::vector<std::string>& symbols,
                                                               std::uint32_t limit);

// The scope's best claims: by authority, then updated_at descending, then id.
[[nodiscard]] std::vector<StoredClaim> read_top_claims(ContextStore& store, std::string_view project_key,
                                                       std::string_view workspace_key, std::uint32_t limit);

// The claims whose text, paths or symbols hold any piece of `text` as a
// word (build_claim_match_query), best match (bm25) first, then by id.
// Nothing, without a read, when the text holds no piece.
[[nodiscard]] std::vector<StoredClaim> search_claims_text(ContextStore& store, std::string_view project_key,
                                                          std::string_view workspace_key, std::string_view text,
                                                          std::uint32_t limit);

// The landmine and negative-knowledge claims: by authority, then confidence
// descending, then id.
[[nodiscard]] std::vector<StoredClaim> read_landmine_claims(ContextStore& store, std::string_view project_key,
                                                            std::string_view workspace_key, std::uint32_t limit);

struct IndexedFile {
  std::string path;
  std::string content_hash;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string classification = {};
  bool is_untracked = false;
};

// Inserts or updates the files' rows of the scope and their path index rows.
Result<void, ProjectContextError> upsert_scope_files(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key,
                                                     const std::vector<IndexedFile>& files);

}  // namespace qz::project_context
