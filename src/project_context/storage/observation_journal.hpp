#pragma once
// The observation journal of a store, `observations.jsonl`: one observation
// record per line, appended durably and compacted to a size limit.
//
// Appends and compactions of one journal path are serialised by a lock per
// path held from the compaction's read to its rename, so a record appended
// meanwhile is never lost under the rewritten file. A journal that cannot be
// read is never compacted. Blocking.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "project_context/project_context_error.hpp"

namespace qz::project_context {

// Appends `record` (one line, without its line feed) with O_APPEND and
// flushes it to disk before returning.
Result<void, ProjectContextError> append_observation_record(const std::filesystem::path& journal,
                                                            std::string_view record);

struct JournalCompaction {
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  bool rewritten = false;
};

// Keeps the newest whole records within `limit_bytes` (a single newer record
// larger than the limit is kept alone rather than lost, logged "observation
// journal compaction kept one oversized record to avoid data loss") and
// replaces the journal atomically. A journal within the limit, or missing,
// is left alone.
Result<JournalCompaction, ProjectContextError> compact_observation_journal(const std::filesystem::path& journal,
                                                                           std::uint64_t limit_bytes);

}  // namespace qz::project_context
