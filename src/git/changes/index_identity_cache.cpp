/*
 * Keeps a short process-wide list of index identities, each valid only for the mark it was stored
 * with. Callers look up by index path and current mark, and store a freshly computed identity
 * after a miss.
 */
#include "git/changes/index_identity_cache.hpp"

#include <algorithm>
#include <list>

#include "core/sync/guarded.hpp"

namespace qz::git {
namespace index_identity_cache_detail {

constexpr std::size_t kMaxIndexes = 16;

struct KeptIdentity {
  std::string index;
  IndexFileMark mark;
  std::string identity;
};

// Most recently kept first.
sync::Guarded<std::list<KeptIdentity>>& kept_identities() {
  static auto* kept = new sync::Guarded<std::list<KeptIdentity>>();
  return *kept;
}

}  // namespace index_identity_cache_detail

std::optional<std::string> find_index_identity(const std::filesystem::path& index, const IndexFileMark& mark) {
  using namespace index_identity_cache_detail;
  auto kept = kept_identities().lock();
  const auto found = std::ranges::find(*kept, index.native(), &KeptIdentity::index);
  // A different mark is a miss; the outdated entry stays until keep_index_identity replaces it or
  // it drops off the end.
  if (found == kept->end() || !(found->mark == mark)) return std::nullopt;
  return found->identity;
}

void keep_index_identity(const std::filesystem::path& index, const IndexFileMark& mark, std::string identity) {
  using namespace index_identity_cache_detail;
  auto kept = kept_identities().lock();
  // Removing the old entry first keeps one per index path, so the list grows by at most one and a
  // single pop_back restores the limit.
  std::erase_if(*kept, [&](const KeptIdentity& entry) { return entry.index == index.native(); });
  kept->push_front(KeptIdentity{.index = index.native(), .mark = mark, .identity = std::move(identity)});
  if (kept->size() > kMaxIndexes) kept->pop_back();
}

}  // namespace qz::git
