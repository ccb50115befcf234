#pragma once
// Which processes still use a folder: their working directory, their
// program or one of their open files lies at or inside it (/proc/<pid>/cwd,
// exe and fd/*, a deleted target counted by the path it had). The proof
// that a workspace holds nothing of ours any more asks this as well as the
// ownership records: a process that left its tree and cleared its
// environment is still found by where it works.
//
// Each user is placed by its lineage, so that callers can leave alone what
// is not theirs to judge: a tree of ours is found through its mark, an
// orphan this process adopted as subreaper through the parent chain.
//
// Blocking (reads /proc); callable from any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::process {

enum class DirectoryUserLineage : std::uint8_t {
  kMarkedTree,     // it or an ancestor carries a tree mark (other than the one we inherited)
  kAdoptedOrphan,  // unmarked, below a child this process adopted rather than started
  kOwnRun,         // unmarked, below a child this process started and waits for (a git run)
  kForeign,        // unmarked, not below this process at all
};

struct DirectoryUser {
  pid_t pid = 0;
  // "working directory", "program <path>" or "open file <path>".
  std::string use;
  DirectoryUserLineage lineage = DirectoryUserLineage::kForeign;
  std::string mark;  // kMarkedTree: the nearest mark up the parent chain
};

// Every live process but this one that uses `directory` (canonicalised when
// it still resolves), in ascending pid order, each once (by its first use:
// working directory, then program, then descriptors). Processes whose links
// cannot be read (another user's, one that ended meanwhile) are passed over.
// Fails only when /proc cannot be listed.
Result<std::vector<DirectoryUser>, IoError> find_directory_users(const std::filesystem::path& directory);

// Whether the users of a marked tree with this mark are wanted.
using MarkFilter = std::function<bool(std::string_view mark)>;

// The users of `directory` of the given lineages only, as find_directory_users
// would list them; of marked trees, only those whose mark `marks` wants (all
// when it is empty). Each process is placed before its links are read, so a
// process that is not wanted costs two small reads instead of a walk over its
// open files.
Result<std::vector<DirectoryUser>, IoError> find_directory_users_of(const std::filesystem::path& directory,
                                                                    std::initializer_list<DirectoryUserLineage> lineages,
                                                                    const MarkFilter& marks = {});

// The same, looking only at the processes below this one
// (own_descendants.hpp): the users that a tree of ours or an orphan we
// adopted could be, whatever else runs on the machine. Below a started child
// that leads a marked session, only when that mark is wanted. A process
// elsewhere (another instance's, one carrying a mark it copied) is not
// looked at. Nothing when this process does not adopt orphans or the walk
// could not be made: the caller asks find_directory_users_of then.
[[nodiscard]] std::optional<std::vector<DirectoryUser>> find_directory_users_below(
    const std::filesystem::path& directory, std::initializer_list<DirectoryUserLineage> lineages,
    const MarkFilter& marks = {});

}  // namespace qz::process
