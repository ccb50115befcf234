/*
 * Walks a recovery from preview to execution: registering hands out a token, taking that token
 * removes the preview and returns a lease, and dropping the lease clears the session's executing
 * mark. Cancelling a session that is not executing revokes its previews and leaves a mark that
 * blocks both registering and taking. Each operation tests and changes the tables under one lock,
 * so whichever of a take and a cancel gets the lock first decides the outcome for both.
 */
#include "worktree/disk/cleanup_preview_registry.hpp"

#include <stdexcept>
#include <utility>

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "worktree/disk/session_arguments.hpp"

namespace qz::worktree {
namespace preview_registry_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::disk_cleanup";
constexpr const char* kUnavailable = "Disk cleanup preview registry is unavailable";
constexpr const char* kCancelled = "cleanupCancelled: this low-disk recovery lease was cancelled";
constexpr const char* kInProgress = "cleanupInProgress: this low-disk recovery lease is already executing";

// Elapsed time saturates at zero, so a clock read before the instant never
// expires an entry.
bool expired(CleanupInstant instant, CleanupInstant now) {
  // The first test guards the subtraction against a negative age. An entry 600 s old gives false
  // here, one 601 s old gives true.
  return now > instant && now - instant > CleanupPreviewRegistry::kLifetime;
}

// The accessor lets one routine serve both tables: a preview carries its instant inside the
// record, while a cancel mark is the instant itself.
template <class Map, class InstantOf>
void prune(Map& table, CleanupInstant now, InstantOf instant_of) {
  std::erase_if(table, [&](const auto& entry) { return expired(instant_of(entry.second), now); });
}

}  // namespace preview_registry_detail

using namespace preview_registry_detail;

// Clears the source's pointer so that only the newest holder retires the mark; the destructor of a
// moved-from lease does nothing.
CleanupExecutionLease::CleanupExecutionLease(CleanupExecutionLease&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), debug_session_id_(std::move(other.debug_session_id_)) {}

CleanupExecutionLease::~CleanupExecutionLease() {
  if (registry_ != nullptr) registry_->retire_execution_lease(debug_session_id_);
}

CleanupPreviewRegistry::CleanupPreviewRegistry(Clock clock) : clock_(std::move(clock)) {}

CleanupPreviewRegistry& CleanupPreviewRegistry::shared() {
  // Leases keep a plain pointer to their registry, so it has to outlive them; this one is never
  // deleted.
  static auto* registry = new CleanupPreviewRegistry();  // lives as long as the process
  return *registry;
}

Result<std::string, std::string> CleanupPreviewRegistry::register_cleanup_preview(CleanupPreviewRecord record) {
  // The token and the clock reading are made before locking, which keeps the critical section to
  // table work.
  std::string token = ids::new_uuid_v4();
  const auto now = clock_();
  auto tables = tables_.lock();
  if (!tables) return fail(std::string(kUnavailable));
  auto& t = **tables;
  prune(t.previews, now, [](const CleanupPreviewRecord& r) { return r.created_at; });
  prune(t.cancel_marks, now, [](CleanupInstant at) { return at; });
  // Both refusals come before any replacement or eviction, so a refused registration leaves the
  // live previews as they were.
  if (t.cancel_marks.contains(record.debug_session_id)) return fail(std::string(kCancelled));
  if (t.executing.contains(record.debug_session_id)) return fail(std::string(kInProgress));
  std::erase_if(t.previews,
                [&](const auto& entry) { return entry.second.debug_session_id == record.debug_session_id; });
  // The map is ordered by token, not by age, so the oldest is found by a full scan. With 128
  // stored, one eviction leaves 127 and the insertion below brings it back to 128.
  while (t.previews.size() >= kMaxPreviews) {
    auto oldest = t.previews.begin();
    for (auto it = t.previews.begin(); it != t.previews.end(); ++it) {
      if (it->second.created_at < oldest->second.created_at) oldest = it;
    }
    t.previews.erase(oldest);
  }
  t.previews.emplace(token, std::move(record));
  return token;
}

Result<TakenCleanupPreview, std::string> CleanupPreviewRegistry::take_cleanup_preview(std::string_view token) {
  const auto trimmed = trim_white_space(token);
  if (!parse_uuid_text(trimmed)) return fail(std::string("previewToken must be a valid cleanup preview token"));
  const auto now = clock_();
  auto tables = tables_.lock();
  if (!tables) return fail(std::string(kUnavailable));
  auto& t = **tables;
  prune(t.previews, now, [](const CleanupPreviewRecord& r) { return r.created_at; });
  prune(t.cancel_marks, now, [](CleanupInstant at) { return at; });
  // Extracting takes the record out before the checks that follow, which is why a refused take
  // still uses up the token.
  auto node = t.previews.extract(std::string(trimmed));
  if (node.empty()) return fail(std::string("The cleanup preview expired or was already used; preview again"));
  CleanupPreviewRecord record = std::move(node.mapped());
  if (t.cancel_marks.contains(record.debug_session_id)) return fail(std::string(kCancelled));
  // The insertion is test and mark in one step: a second take for the same session finds the id
  // present and is refused.
  if (!t.executing.insert(record.debug_session_id).second) return fail(std::string(kInProgress));
  // Built while the tables are still locked. The return moves it out, so this local is destroyed
  // with a null registry and does not ask for the lock again, which its destructor would otherwise
  // do with the lock held.
  CleanupExecutionLease lease(this, record.debug_session_id);
  return TakenCleanupPreview{std::move(record), std::move(lease)};
}

Result<void, std::string> CleanupPreviewRegistry::ensure_recovery_not_cancelled(std::string_view debug_session_id) {
  const auto now = clock_();
  auto tables = tables_.lock();
  if (!tables) return fail(std::string(kUnavailable));
  auto& t = **tables;
  prune(t.cancel_marks, now, [](CleanupInstant at) { return at; });
  if (t.cancel_marks.contains(std::string(debug_session_id))) return fail(std::string(kCancelled));
  return {};
}

Result<DiskRecoveryCancelResult, std::string> CleanupPreviewRegistry::cancel_recovery(
    const std::string& debug_session_id) {
  const auto now = clock_();
  auto tables = tables_.lock();
  if (!tables) return fail(std::string(kUnavailable));
  auto& t = **tables;
  prune(t.cancel_marks, now, [](CleanupInstant at) { return at; });
  DiskRecoveryCancelResult result{.debug_session_id = debug_session_id};
  // Checked before anything is revoked or marked. Together with the refusal in
  // take_cleanup_preview, this keeps a running session from gaining a cancel mark.
  if (t.executing.contains(debug_session_id)) return result;
  result.revoked_capabilities = std::erase_if(
      t.previews, [&](const auto& entry) { return entry.second.debug_session_id == debug_session_id; });
  t.cancel_marks[debug_session_id] = now;
  result.cancelled = true;
  return result;
}

// Returns nothing because a destructor calls it and has no caller to report to. Erasing an id that
// is not present is harmless.
void CleanupPreviewRegistry::retire_execution_lease(const std::string& debug_session_id) {
  auto tables = tables_.lock();
  if (!tables) {
    QZ_LOG_ERROR(kLogTarget, "[disk-cleanup] could not retire execution lease for {}", debug_session_id);
    return;
  }
  (*tables)->executing.erase(debug_session_id);
}

void CleanupPreviewRegistry::poison_for_test() {
  try {
    // The guard is still in scope at the throw, so it is released by stack unwinding, which is
    // what poisons the mutex.
    auto tables = tables_.lock();
    if (tables) throw std::runtime_error("holder failed inside the registry");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace qz::worktree
