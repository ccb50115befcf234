/*
 * Appends observation lines to a journal and cuts it back to its newest lines when it outgrows a
 * limit. Both functions first fetch the path's mutex from a table shared by the whole process and
 * hold it until they return. Failures come back as project-context errors built from errno or from
 * the file helpers' own messages.
 */
#include "project_context/storage/observation_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "project_context/storage/store_database.hpp"

namespace qz::project_context {

namespace {

// The table is keyed by the absolute, normalised path, so "j" and "./j" share a mutex; symbolic
// links are not resolved. It is allocated once and not freed, which keeps it usable while other
// statics are destroyed at exit.
std::shared_ptr<std::mutex> journal_lock(const std::filesystem::path& journal) {
  static std::mutex table_mutex;
  static auto* const locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard lock(table_mutex);
  auto& entry = (*locks)[std::filesystem::absolute(journal).lexically_normal().string()];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

// Reads errno, so it must run before another call can change it.
ProjectContextError errno_error() { return ProjectContextError(IoError::from_errno(errno)); }

}  // namespace

Result<void, ProjectContextError> append_observation_record(const std::filesystem::path& journal,
                                                            std::string_view record) {
  const std::string line = std::string(record) + "\n";
  auto lock = journal_lock(journal);
  std::lock_guard held(*lock);
  fs::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_valid()) return fail(errno_error());
  std::size_t written = 0;
  // write may take part of the line, so the loop goes on from the offset reached; a signal before
  // the first byte just repeats the call.
  while (written < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno_error());
  return {};
}

Result<JournalCompaction, ProjectContextError> compact_observation_journal(const std::filesystem::path& journal,
                                                                           std::uint64_t limit_bytes) {
  auto lock = journal_lock(journal);
  std::lock_guard held(*lock);
  JournalCompaction compaction;
  std::error_code ec;
  if (!std::filesystem::exists(journal, ec)) return compaction;
  auto text = fs::read_file(journal);
  if (!text.has_value()) return fail(ProjectContextError::storage(text.error().display()));
  compaction.bytes_before = text->size();
  compaction.bytes_after = text->size();
  if (text->size() <= limit_bytes) return compaction;

  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const auto line = rest.substr(0, newline);
    if (!line.empty()) lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  // Walks back from the newest line, counting one byte more for its line feed. Three 10-byte lines
  // under a limit of 25 give 11, then 22; 33 would pass it, so the last two stay.
  std::uint64_t kept_bytes = 0;
  std::size_t first_kept = lines.size();
  while (first_kept > 0 && kept_bytes + lines[first_kept - 1].size() + 1 <= limit_bytes) {
    kept_bytes += lines[--first_kept].size() + 1;
  }
  // The newest line alone is over the limit, so the rewritten file may stay larger than
  // `limit_bytes`.
  if (first_kept == lines.size() && !lines.empty()) {
    QZ_LOG_WARN(kStoreLogTarget, "observation journal compaction kept one oversized record to avoid data loss");
    first_kept = lines.size() - 1;
  }
  std::string kept;
  for (std::size_t i = first_kept; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  auto replaced = fs::write_file_atomically(journal, kept);
  if (!replaced.has_value()) return fail(ProjectContextError::storage(replaced.error().display()));
  compaction.bytes_after = kept.size();
  compaction.rewritten = true;
  return compaction;
}

}  // namespace qz::project_context
