#include "git/snapshot/index_seed_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <list>

#include "core/sync/guarded.hpp"

namespace qz::git {
namespace index_seed_cache_detail {

constexpr std::size_t kMaxSeeds = 16;
constexpr std::size_t kMaxSeedBytes = 4 * 1024 * 1024;

struct KeptSeed {
  std::string live;
  fs::FileStamp stamp;
  std::shared_ptr<const IndexSeed> seed;
};

// Most recently kept first.
sync::Guarded<std::list<KeptSeed>>& kept_seeds() {
  static auto* seeds = new sync::Guarded<std::list<KeptSeed>>();
  return *seeds;
}

}  // namespace index_seed_cache_detail

std::optional<fs::FileStamp> stamp_index_file(const std::filesystem::path& index) {
  struct stat info {};
  if (::lstat(index.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fs::FileStamp::of(info);
}

std::shared_ptr<const IndexSeed> find_index_seed(const std::filesystem::path& live, const fs::FileStamp& stamp) {
  using namespace index_seed_cache_detail;
  auto seeds = kept_seeds().lock();
  const auto found = std::ranges::find(*seeds, live.native(), &KeptSeed::live);
  if (found == seeds->end()) return nullptr;
  if (found->stamp != stamp) {
    seeds->erase(found);
    return nullptr;
  }
  return found->seed;
}

void keep_index_seed(const std::filesystem::path& live, const fs::FileStamp& stamp, IndexSeed seed) {
  using namespace index_seed_cache_detail;
  if (seed.bytes.size() > kMaxSeedBytes) return;
  auto seeds = kept_seeds().lock();
  std::erase_if(*seeds, [&](const KeptSeed& kept) { return kept.live == live.native(); });
  seeds->push_front(
      KeptSeed{.live = live.native(), .stamp = stamp, .seed = std::make_shared<const IndexSeed>(std::move(seed))});
  if (seeds->size() > kMaxSeeds) seeds->pop_back();
}

}  // namespace qz::git
