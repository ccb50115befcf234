#pragma once
// A few values kept in memory per path, each valid while the mark it was
// kept with (a file's stamp, say) is the one the caller sees now. The most
// recently kept comes first and the oldest goes past `max_entries`; a value
// whose `bytes` exceed `max_bytes` is not kept. The lock is a leaf of the
// lock order, held for one look-up or insert.
//
//   KeptByPath<fs::FileStamp, IndexSeed> seeds(16, 4 * 1024 * 1024);
//   seeds.keep(live, stamp, std::move(seed));
//   if (auto kept = seeds.find(live, stamp)) ...

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include "core/sync/guarded.hpp"

namespace qz::git {

template <class Mark, class Value>
class KeptByPath {
 public:
  KeptByPath(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // The value kept for `path` with `mark`; one kept with another mark is
  // dropped.
  std::shared_ptr<const Value> find(const std::filesystem::path& path, const Mark& mark) {
    auto kept = kept_.lock();
    const auto found = std::ranges::find(*kept, path.native(), &Entry::path);
    if (found == kept->end()) return nullptr;
    if (!(found->mark == mark)) {
      kept->erase(found);
      return nullptr;
    }
    return found->value;
  }

  // Keeps `value` for `path` with `mark`, in place of the path's earlier one.
  void keep(const std::filesystem::path& path, const Mark& mark, Value value) {
    auto shared = value.bytes.size() <= max_bytes_ ? std::make_shared<const Value>(std::move(value)) : nullptr;
    auto kept = kept_.lock();
    std::erase_if(*kept, [&](const Entry& entry) { return entry.path == path.native(); });
    if (!shared) return;
    kept->push_front(Entry{.path = path.native(), .mark = mark, .value = std::move(shared)});
    if (kept->size() > max_entries_) kept->pop_back();
  }

 private:
  struct Entry {
    std::string path;
    Mark mark;
    std::shared_ptr<const Value> value;
  };

  std::size_t max_entries_;
  std::size_t max_bytes_;
  sync::Guarded<std::list<Entry>> kept_;
};

}  // namespace qz::git
