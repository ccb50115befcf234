#pragma once
// Record inspections remembered by the file's identity. A close asks for
// the records of one session, which means reading every record of every
// live session; a record file is written once, by a rename, and never
// changed, so one whose device, inode, size and times are those it had when
// it was read reads the same again.
//
// Blocking; callable from any thread. The table's mutex is held for one
// look-up or insertion.

#include <filesystem>
#include <optional>

#include "agents/process/ownership_store.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::agents {

// The inspection of `path` remembered with `stamp`, when it has one.
[[nodiscard]] std::optional<InspectedOwnershipRecord> remembered_record_inspection(const std::filesystem::path& path,
                                                                                   const qz::fs::FileStamp& stamp);

// Remembers a valid inspection of a file unchanged for a few seconds (a
// failed one, or one of a file just written, is read again next time).
void remember_record_inspection(const std::filesystem::path& path, const qz::fs::FileStamp& stamp,
                                const InspectedOwnershipRecord& inspection);

}  // namespace qz::agents
