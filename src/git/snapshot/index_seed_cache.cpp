/*
 * Keeps two process-wide stores of index seeds, both looked up by the live index's path and
 * checked against a mark. Plain seeds are marked by the file's stamp alone, filtered ones by the
 * stamp and HEAD together. A caller passes the stamp its seed was made from, so a live index
 * replaced since then no longer matches.
 */
#include "git/snapshot/index_seed_cache.hpp"

#include <sys/stat.h>

#include "git/snapshot/kept_by_path.hpp"

namespace qz::git {
namespace index_seed_cache_detail {

// Per live index, at most 16 seeds of at most 4 MiB each.
KeptByPath<fs::FileStamp, IndexSeed>& kept_seeds() {
  static auto* seeds = new KeptByPath<fs::FileStamp, IndexSeed>(16, 4 * 1024 * 1024);  // never destroyed
  return *seeds;
}

// The live index and the HEAD a filtered snapshot's index was written for.
struct FilteredMark {
  fs::FileStamp live;
  std::string head;
  friend bool operator==(const FilteredMark&, const FilteredMark&) = default;
};

// Kept apart from the plain seeds because a store holds one value per path, so either kind would
// otherwise replace the other.
KeptByPath<FilteredMark, IndexSeed>& kept_filtered_seeds() {
  static auto* seeds = new KeptByPath<FilteredMark, IndexSeed>(16, 4 * 1024 * 1024);  // never destroyed
  return *seeds;
}

}  // namespace index_seed_cache_detail

std::optional<fs::FileStamp> stamp_index_file(const std::filesystem::path& index) {
  struct stat info {};
  if (::lstat(index.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fs::FileStamp::of(info);
}

std::shared_ptr<const IndexSeed> find_index_seed(const std::filesystem::path& live, const fs::FileStamp& stamp) {
  return index_seed_cache_detail::kept_seeds().find(live, stamp);
}

// A seed over the limit still removes the path's earlier one.
void keep_index_seed(const std::filesystem::path& live, const fs::FileStamp& stamp, IndexSeed seed) {
  index_seed_cache_detail::kept_seeds().keep(live, stamp, std::move(seed));
}

std::shared_ptr<const IndexSeed> find_filtered_index_seed(const std::filesystem::path& live,
                                                          const fs::FileStamp& stamp, const std::string& head) {
  // A look-up with another stamp or HEAD erases the entry, so returning to the earlier HEAD finds
  // nothing.
  return index_seed_cache_detail::kept_filtered_seeds().find(live, {stamp, head});
}

void keep_filtered_index_seed(const std::filesystem::path& live, const fs::FileStamp& stamp, const std::string& head,
                              IndexSeed seed) {
  index_seed_cache_detail::kept_filtered_seeds().keep(live, {stamp, head}, std::move(seed));
}

}  // namespace qz::git
