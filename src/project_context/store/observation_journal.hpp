#pragma once
// The observation journal of a store, `observations.jsonl`: one agent
// observation per line (its compact JSON, the secrets in its claim text, scope
// paths and evidence locations redacted), appended durably and compacted to a
// size limit. It outlives the store: a rebuilt or replaced store is refilled
// from it.
//
// Appends and compactions of one journal path are serialised by a lock per
// path held from the compaction's read to its rename, so a record appended
// meanwhile is never lost under the rewritten file. A journal that cannot be
// read is never compacted. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/claim_records.hpp"

namespace qz::project_context {

inline constexpr std::uint64_t kObservationJournalMaxBytes = 8388608;

// The record's line, without its line end; the caller's record is not changed.
Result<std::string, ProjectContextError> encode_journal_line(const AgentObservation& observation);

// Appends one record (creating the journal and its folder) and flushes it to
// disk before returning.
Result<void, ProjectContextError> append_observation(const std::filesystem::path& journal,
                                                     const AgentObservation& observation);

// Appends the records to the journal of `store_dir` in order, stopping at the
// first failure (logged at debug level); the number appended.
std::size_t append_observations(const std::filesystem::path& store_dir,
                                const std::vector<AgentObservation>& observations);

// One record, or none (logged at debug level with the reader's error).
[[nodiscard]] std::optional<AgentObservation> parse_journal_line(std::string_view line);

// Every readable record in file order; a missing or unreadable journal gives none.
[[nodiscard]] std::vector<AgentObservation> load_journal_observations(const std::filesystem::path& journal);

// When the journal is larger than `limit_bytes`, rewrites it with the newest
// unbroken run of records that fits (blank and unreadable lines dropped; a
// newest record larger than the limit is kept alone, logged "observation
// journal compaction kept one oversized record to avoid data loss") and
// replaces it atomically. The number of records dropped.
Result<std::uint64_t, ProjectContextError> compact_observation_journal(const std::filesystem::path& journal,
                                                                       std::uint64_t limit_bytes);

}  // namespace qz::project_context
