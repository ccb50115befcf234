#pragma once
// After the core wrote a checkout's files through the repository's own
// filters (RepositoryPrograms::kCheckoutFilters). git trusts an index
// entry's stat data only for a file older than the index file, and hashes
// again one written in the same second ("racily clean"). Every later run
// that compares the files without those filters (the status views, the
// polled working-tree snapshots and proofs) would then hash the smudged
// bytes and list the file as changed. So once the clock has passed the second the index was
// written in, the index is refreshed with the filters: the files it vouches
// for are then older than it, and their stat data is trusted.
//
// Only for a repository whose own configuration names a clean filter (it
// waits for at most a second); best effort, since the write it follows has
// already happened. Blocking (runs git).

#include <filesystem>

namespace qz::git {

void settle_index_after_filtered_write(const std::filesystem::path& folder);

}  // namespace qz::git
