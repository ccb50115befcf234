#include "git/snapshot/listed_index_cache.hpp"

#include "git/snapshot/kept_by_path.hpp"

namespace qz::git {
namespace listed_index_cache_detail {

// One per checkout, at most 8 checkouts of at most 4 MiB each.
KeptByPath<IndexFileMark, ListedIndex>& kept_indexes() {
  static auto* kept = new KeptByPath<IndexFileMark, ListedIndex>(8, 4 * 1024 * 1024);  // never destroyed
  return *kept;
}

}  // namespace listed_index_cache_detail

std::shared_ptr<const ListedIndex> find_listed_index(const std::filesystem::path& top_level,
                                                     const IndexFileMark& live) {
  return listed_index_cache_detail::kept_indexes().find(top_level, live);
}

void keep_listed_index(const std::filesystem::path& top_level, const IndexFileMark& live, ListedIndex index) {
  listed_index_cache_detail::kept_indexes().keep(top_level, live, std::move(index));
}

}  // namespace qz::git
