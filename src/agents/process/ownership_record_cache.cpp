#include "agents/process/ownership_record_cache.hpp"

#include <time.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace qz::agents {
namespace {

// Far more than the live records of one user; past it the table starts
// over rather than tracking which files have gone.
constexpr std::size_t kMaxRemembered = 4096;
constexpr time_t kSettledSeconds = 2;

struct Remembered {
  fs::FileStamp stamp;
  InspectedOwnershipRecord inspection;
};

struct RecordCache {
  std::mutex mutex;
  std::unordered_map<std::string, Remembered> by_path;
};

RecordCache& record_cache() {
  static auto* cache = new RecordCache;  // never destroyed: used until the process ends
  return *cache;
}

}  // namespace

std::optional<InspectedOwnershipRecord> remembered_record_inspection(const std::filesystem::path& path,
                                                                     const fs::FileStamp& stamp) {
  auto& cache = record_cache();
  std::lock_guard lock(cache.mutex);
  const auto found = cache.by_path.find(path.native());
  if (found == cache.by_path.end() || found->second.stamp != stamp) return std::nullopt;
  return found->second.inspection;
}

void remember_record_inspection(const std::filesystem::path& path, const fs::FileStamp& stamp,
                                const InspectedOwnershipRecord& inspection) {
  if (inspection.state == InspectedOwnershipRecord::State::kInvalid) return;
  // File times advance by the kernel's coarse clock: a file rewritten in
  // place within one tick of its last change keeps its stamp. Only a file
  // that has been still for a while is remembered, so that any later
  // change moves its change time on.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - stamp.changed.seconds < kSettledSeconds) return;
  auto& cache = record_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.by_path.size() >= kMaxRemembered) cache.by_path.clear();
  cache.by_path.insert_or_assign(path.native(), Remembered{stamp, inspection});
}

}  // namespace qz::agents
