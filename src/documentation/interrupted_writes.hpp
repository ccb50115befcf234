#pragma once
// What a documentation write leaves for the next start when the process is
// killed in the middle of it, kept in the core's data folder:
//
// - a change set's undo, "<data>/documentation-change-sets/<tag>": the
//   workspace, and for every planned change its path, the revision the set
//   is about to write there and the bytes the file held before (none for a
//   create). Recorded, durable, before the first write of the set; removed
//   when the set has been applied and indexed or undone. A record still
//   there is an unfinished set: it is undone as a failed write undoes it,
//   newest change first, leaving alone every file that no longer carries
//   the revision the set wrote (changed by someone since, or never written).
// - the documentation folders written into, "<data>/documentation-writes/
//   <tag>": noted once per folder and run, before the first temporary there
//   is made. At the next start the writer's own temporaries
//   (".{name}.{32 hex}.tmp") left in those folders are removed.
//
// Without an installed data folder (programs that never ran the start-up)
// nothing is recorded: an undo then lives in memory only, as before.
// Blocking; the start-up runs before any command, the rest under the
// documentation mutation lock.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_root.hpp"
#include "documentation/file_primitives.hpp"

namespace qz::documentation {

// Installs `data_dir` as the folder of the records for the rest of the
// process, then undoes the change sets left unfinished there, rebuilds the
// index of each workspace it touched, and removes the temporaries of the
// folders noted by earlier runs. One "[startup] ..." line to `err` per set
// undone, file left alone and temporary removed; never fails.
void settle_interrupted_documentation_writes(const std::filesystem::path& data_dir, std::FILE* err);

// The change set being applied, between its record and its end.
struct ChangeSetRecord {
  std::filesystem::path file;
};

// Durable before it returns; nullopt without a data folder. `written` holds
// the revision each snapshot's change will leave on disk, by position.
DocResult<std::optional<ChangeSetRecord>> record_change_set(const documentation::DocumentationRoot& root,
                                                            const std::vector<AppliedChangeSnapshot>& snapshots,
                                                            const std::vector<std::string>& written);
// Never fails: a record left behind is undone later.
void clear_change_set(const ChangeSetRecord& record);

// Undoes the unfinished sets recorded for `root`'s workspace before a new
// set is planned there; the notes of files left alone go to the log.
void undo_unfinished_change_sets(const documentation::DocumentationRoot& root);

// Notes `folder` (a documentation folder, or one inside it) as written into
// by this run, once; a note that cannot be written is tried again on the
// next write.
void note_documentation_folder_written(const std::filesystem::path& folder);

}  // namespace qz::documentation
