/*
 * Turns a copy of the store's warnings and errors into JSON lines and replaces the log file with
 * them, a mutex and the last written generation settling which of two racing writers wins.
 */
#include "preview/console_log_file.hpp"

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/safe_open.hpp"
#include "preview/preview_log.hpp"

namespace qz::preview {

std::string console_log_text(const std::vector<ConsoleLogEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += json::encode_text(entry);
    text += '\n';
  }
  return text;
}

std::optional<std::filesystem::path> ConsoleLogFile::path() const {
  if (!folder_) return std::nullopt;
  return *folder_ / kConsoleLogFileName;
}

void ConsoleLogFile::write(std::uint64_t generation, const std::vector<ConsoleLogEntry>& entries) {
  if (!folder_) return;
  std::lock_guard lock(write_mutex_);
  // Equal generations are skipped too: once 7 is on disk, a late 6 or a second 7 returns here,
  // while 8 goes on.
  if (written_generation_ && *written_generation_ >= generation) return;
  if (auto created = fs::ensure_private_dir(*folder_, fs::LooseFolder::kNarrow); !created) {
    QZ_LOG_DEBUG(kPreviewLogTarget, "Failed to create log dir: {}", created.error().display());
    return;
  }
  auto written = fs::write_file_atomically(*folder_ / kConsoleLogFileName, console_log_text(entries), 0600,
                                           fs::Persistence::kVisible);
  if (!written) {
    QZ_LOG_DEBUG(kPreviewLogTarget, "Failed to create preview-console.log: {}", written.error().display());
    return;
  }
  // Set only after success, so a failed write does not block another try at the same generation.
  written_generation_ = generation;
}

}  // namespace qz::preview
