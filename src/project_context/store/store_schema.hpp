#pragma once
// The fixed SQL texts of a project's context store and the names the
// integrity check requires. Every statement is create-if-not-exists, so the
// same texts create a new store and leave an existing one unchanged; the
// columns later versions added to `pc_runtime_proofs` (and the index over
// them) come from the open's upgrade step instead, since an index on a
// missing column would fail the whole table text.

#include <array>
#include <string_view>

namespace qz::project_context {

// Applied first and by itself.
inline constexpr std::string_view kStoreSettingsSql = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

// The 23 tables with their 51 indexes, then the six full-text tables.
extern const std::string_view kStoreTablesSql;

// The exact claim-path membership: one row per (claim rowid, path) kept by
// the claim writes, so that a path lookup is an indexed equality instead of a
// LIKE over the JSON text (where "%" and "_" in a file name would match
// other claims). Not part of the fixed table text; created, and filled from
// the claims of an older store, by the open.
extern const std::string_view kClaimPathsSql;

inline constexpr std::array<std::string_view, 23> kStoreTableNames = {
    "pc_meta",          "pc_projects",          "pc_workspaces",        "pc_sources",
    "pc_provider_snapshot_items", "pc_files",   "pc_nodes",             "pc_edges",
    "pc_claims",        "pc_evidence_refs",     "pc_conflicts",         "pc_invalidations",
    "pc_verification_recipes",    "pc_runtime_proofs",  "pc_git_commits", "pc_git_path_changes",
    "pc_observations",  "pc_jobs",              "pc_compilations",      "pc_packet_items",
    "pc_citations",     "pc_usage",             "pc_telemetry",
};

inline constexpr std::array<std::string_view, 6> kStoreFullTextTableNames = {
    "pc_claims_fts", "pc_paths_fts", "pc_symbols_fts", "pc_docs_fts", "pc_notes_fts", "pc_verification_fts",
};

inline constexpr std::string_view kClaimPathsTableName = "pc_claim_paths";

// The schema version every successful open stamps.
inline constexpr unsigned kStoreSchemaVersion = 4;

}  // namespace qz::project_context
