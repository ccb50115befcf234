#include "git/snapshot/listed_index_cache.hpp"

#include <algorithm>
#include <list>

#include "core/sync/guarded.hpp"

namespace qz::git {
namespace listed_index_cache_detail {

constexpr std::size_t kMaxIndexes = 8;
constexpr std::size_t kMaxIndexBytes = 4 * 1024 * 1024;

struct KeptIndex {
  std::string top_level;
  IndexFileMark live;
  std::shared_ptr<const ListedIndex> index;
};

// Most recently kept first.
sync::Guarded<std::list<KeptIndex>>& kept_indexes() {
  static auto* kept = new sync::Guarded<std::list<KeptIndex>>();
  return *kept;
}

}  // namespace listed_index_cache_detail

std::shared_ptr<const ListedIndex> find_listed_index(const std::filesystem::path& top_level,
                                                     const IndexFileMark& live) {
  using namespace listed_index_cache_detail;
  auto kept = kept_indexes().lock();
  const auto found = std::ranges::find(*kept, top_level.native(), &KeptIndex::top_level);
  if (found == kept->end() || !(found->live == live)) return nullptr;
  return found->index;
}

void keep_listed_index(const std::filesystem::path& top_level, const IndexFileMark& live, ListedIndex index) {
  using namespace listed_index_cache_detail;
  auto shared = index.bytes.size() <= kMaxIndexBytes ? std::make_shared<const ListedIndex>(std::move(index)) : nullptr;
  auto kept = kept_indexes().lock();
  std::erase_if(*kept, [&](const KeptIndex& entry) { return entry.top_level == top_level.native(); });
  if (!shared) return;
  kept->push_front(KeptIndex{.top_level = top_level.native(), .live = live, .index = std::move(shared)});
  if (kept->size() > kMaxIndexes) kept->pop_back();
}

}  // namespace qz::git
