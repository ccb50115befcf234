/*
 * Recognises a full disk from the text of a failed operation and turns it into a low-space error,
 * and separately adds up the size of a directory tree. The two error builders share one order: an
 * admission error already at hand wins, a failure that does not mention a full disk gives nothing,
 * and otherwise the volume is measured to fill in the figures.
 */
#include "worktree/disk/disk_space.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/json/writer.hpp"
#include "core/white_space.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace disk_space_detail {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above b before adding, since the unsigned sum itself would
  // wrap.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string low_space_after_failure(const std::filesystem::path& worktree_path,
                                    const std::optional<std::string>& reattach_path) {
  // A volume that cannot be measured counts as having 0 bytes free, so the error can still be
  // built.
  const std::uint64_t available = available_disk_space(worktree_path).value_or(0);
  // Asking for at least one byte more than is available keeps the message consistent: the system
  // reported a full disk even if the probe shows more free than the minimum. Only at the largest
  // 64-bit value do the two figures meet.
  const std::uint64_t required = std::max(kMinimumDestinationBytes, saturating_add(available, 1));
  return low_disk_space_error(worktree_path, "worktree", available, required, reattach_path);
}

}  // namespace disk_space_detail

bool is_disk_full_message(std::string_view text) {
  std::string lowered(text);
  // Lowers ASCII letters by hand, so the result does not depend on the locale and other bytes pass
  // unchanged. The phrases below must therefore be written in lower case.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kPhrases[] = {
      "no space left on device", "not enough space on the disk", "there is not enough space on the disk",
      "insufficient disk space", "disk is full", "disk full", "enospc", "errno 28", "os error 28", "error 112",
      "os error 112"};
  for (const auto phrase : kPhrases) {
    // A phrase may stand anywhere in the text: "write failed: No space left on device" matches the
    // first one.
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> low_disk_error_after_failed_add(const std::optional<std::string>& admission,
                                                           std::string_view failure,
                                                           const std::filesystem::path& worktree_path) {
  if (admission) return admission;
  if (!is_disk_full_message(failure)) return std::nullopt;
  return disk_space_detail::low_space_after_failure(worktree_path, std::nullopt);
}

// Differs from the function above in passing the worktree path on as the reattach path, so the
// error refers to an existing checkout.
std::optional<std::string> reattach_low_disk_error(const std::optional<std::string>& admission,
                                                   std::string_view failure,
                                                   const std::filesystem::path& worktree_path) {
  if (admission) return admission;
  if (!is_disk_full_message(failure)) return std::nullopt;
  return disk_space_detail::low_space_after_failure(worktree_path, worktree_path.string());
}

// Sums file lengths over the tree and fails on the first entry it cannot inspect or read, giving
// no partial total. A directory's own size is not counted, and a path that is itself a file yields
// just its length.
Result<std::uint64_t, std::string> directory_tree_bytes(const std::filesystem::path& path) {
  std::uint64_t total = 0;
  // An explicit stack replaces recursion, so a deep tree does not use up the call stack. Children
  // are pushed in reverse, so the first one listed is popped first.
  std::vector<std::filesystem::path> pending{path};
  while (!pending.empty()) {
    const auto current = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    // lstat does not follow symbolic links: a link adds its own length and is not entered, which
    // keeps the walk inside the tree and free of link cycles.
    if (::lstat(current.c_str(), &info) != 0) {
      return fail(fmt::format("Could not inspect {}: {}", current.string(), IoError::from_errno(errno).display()));
    }
    if (!S_ISDIR(info.st_mode)) {
      total = disk_space_detail::saturating_add(total, static_cast<std::uint64_t>(info.st_size));
      continue;
    }
    std::error_code error;
    std::filesystem::directory_iterator it(current, error);
    if (error) return fail(fmt::format("Could not read {}: {}", current.string(), error.message()));
    std::vector<std::filesystem::path> children;
    // A failing increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete; only the error check after it tells the two apart.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      children.push_back(it->path());
    }
    if (error) return fail(fmt::format("Could not read {}: {}", current.string(), error.message()));
    // Depth first in listing order.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return total;
}

}  // namespace qz::worktree
