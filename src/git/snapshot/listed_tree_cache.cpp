#include "git/snapshot/listed_tree_cache.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <list>

#include <fmt/format.h>

#include "core/sync/guarded.hpp"
#include "git/digest/sha256_digest.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::git {
namespace listed_tree_cache_detail {

constexpr std::size_t kMaxTrees = 16;
// Timestamps are coarser than writes: a file written within one tick of
// the file system's clock may be written again with the same size and
// times. A time of whole seconds may come from a file system that keeps no
// more (or from a file dated by hand): it is trusted only seconds later.
constexpr std::int64_t kSettledNanoseconds = 50'000'000;
constexpr std::int64_t kSettledWholeSecondNanoseconds = 3'000'000'000;

struct KeptTree {
  ListedTreeKey key;
  std::string tree;
};

// Most recently kept first.
sync::Guarded<std::list<KeptTree>>& kept_trees() {
  static auto* kept = new sync::Guarded<std::list<KeptTree>>();
  return *kept;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace listed_tree_cache_detail

bool file_time_settled(const struct timespec& time, const struct timespec& now) {
  using namespace listed_tree_cache_detail;
  const std::int64_t margin = time.tv_nsec == 0 ? kSettledWholeSecondNanoseconds : kSettledNanoseconds;
  return nanoseconds(time) + margin < nanoseconds(now);
}

std::optional<ListedTreeKey> listed_tree_key(const std::filesystem::path& top_level,
                                             const std::filesystem::path& index_file, std::string_view status_output,
                                             const std::vector<std::string>& paths) {
  using namespace listed_tree_cache_detail;
  ListedTreeKey key{.top_level = top_level.native(), .index = mark_index_file(index_file), .listing_digest = {}};
  struct stat info {};
  if (!key.index && ::lstat(index_file.c_str(), &info) == 0) return std::nullopt;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Sha256Digest digest;
  // The records without the branch headers, which name HEAD, not the tree.
  while (!status_output.empty()) {
    const auto end = status_output.find('\0');
    const auto record = status_output.substr(0, end);
    if (!record.starts_with("# ")) digest.update_framed(record);
    if (end == std::string_view::npos) break;
    status_output.remove_prefix(end + 1);
  }
  for (const auto& path : paths) {
    digest.update_framed(path);
    if (::lstat((top_level / path).c_str(), &info) != 0) {
      digest.update_framed("absent");
      continue;
    }
    if (!file_time_settled(info.st_mtim, now) || !file_time_settled(info.st_ctim, now)) return std::nullopt;
    digest.update_framed(fmt::format("{} {}", info.st_mode, fs::stamp_text(fs::FileStamp::of(info))));
  }
  key.listing_digest = digest.hex();
  return key;
}

std::optional<std::string> find_listed_tree(const ListedTreeKey& key) {
  using namespace listed_tree_cache_detail;
  auto kept = kept_trees().lock();
  const auto found = std::ranges::find(*kept, key, &KeptTree::key);
  if (found == kept->end()) return std::nullopt;
  return found->tree;
}

void keep_listed_tree(const ListedTreeKey& key, std::string tree) {
  using namespace listed_tree_cache_detail;
  auto kept = kept_trees().lock();
  std::erase_if(*kept, [&](const KeptTree& entry) { return entry.key.top_level == key.top_level; });
  kept->push_front(KeptTree{.key = key, .tree = std::move(tree)});
  if (kept->size() > kMaxTrees) kept->pop_back();
}

}  // namespace qz::git
