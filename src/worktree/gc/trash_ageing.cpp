/*
 * Walks the trash folder one level deep and deletes the entries whose stamp is past the limit. A
 * stamp is read from the entry's name first and taken from its modification time otherwise, both
 * as unsigned 128-bit milliseconds so that they compare alike. An entry that cannot be examined or
 * removed is passed over and the walk goes on.
 */
#include "worktree/gc/trash_ageing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "worktree/removal/directory_identity.hpp"

namespace qz::worktree {

namespace trash_ageing_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

std::optional<QuarantineStamp> modified_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;  // before the epoch: kept
  return static_cast<QuarantineStamp>(info.st_mtim.tv_sec) * 1000 +
         static_cast<QuarantineStamp>(info.st_mtim.tv_nsec / 1'000'000);
}

Result<void, std::string> remove_entry(const std::filesystem::path& entry, const struct stat& info) {
  // The caller fills info with lstat, so a link to a directory is not a directory here and is
  // unlinked itself, leaving its target alone.
  if (S_ISDIR(info.st_mode)) {
    QZ_TRY(auto identity, cleanup_root_identity(entry));
    return remove_tree_with_identity(entry, identity);
  }
  if (::unlink(entry.c_str()) != 0) return fail(IoError::from_errno(errno).display());
  return {};
}

}  // namespace trash_ageing_detail

std::optional<QuarantineStamp> quarantine_name_stamp(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = name.substr(dash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  QuarantineStamp value = 0;
  constexpr QuarantineStamp kMax = ~static_cast<QuarantineStamp>(0);
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before it can happen. With a maximum of 255 for illustration, 25 followed
    // by 5 passes as (255 - 5) / 10 is 25, while 25 followed by 6 fails as (255 - 6) / 10 is 24.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool quarantine_aged_out(QuarantineStamp stamp_ms, std::int64_t now_ms) {
  const auto now = static_cast<QuarantineStamp>(now_ms < 0 ? 0 : now_ms);
  // The subtraction is unsigned, so without this case a future stamp would wrap to a huge age and
  // the entry would go at once.
  const QuarantineStamp age = stamp_ms >= now ? 0 : now - stamp_ms;
  // An age of exactly 604,800,000 ms still stays; one millisecond more goes.
  return age > static_cast<QuarantineStamp>(kQuarantineAgeLimitMs);
}

void age_out_quarantine(const std::filesystem::path& trash, std::int64_t now_ms) {
  namespace detail = trash_ageing_detail;
  std::error_code ec;
  std::filesystem::directory_iterator it(trash, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto entry = it->path();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) continue;
    auto stamp = quarantine_name_stamp(entry.filename().string());
    if (!stamp) stamp = detail::modified_ms(info);
    if (!stamp || !quarantine_aged_out(*stamp, now_ms)) continue;
    if (auto removed = detail::remove_entry(entry, info); removed) {
      QZ_LOG_INFO(detail::kLogTarget, "[worktree-gc] aged out quarantined debris {}", entry.string());
    } else {
      QZ_LOG_DEBUG(detail::kLogTarget, "[worktree-gc] couldn't age out quarantined debris {}: {}", entry.string(),
                   removed.error());
    }
  }
}

}  // namespace qz::worktree
