/*
 * Sends log records to one size-capped file. The folder is resolved and made private before the
 * file is opened inside it, and the record writer is installed last, so a step that fails returns
 * with no writer installed.
 */
#include "lib/startup/log_facility.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "core/log/file_sink.hpp"
#include "platform/fs/capped_append_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::lib {

void install_log_facility(const platform::AppPaths& paths) {
  const auto log_dir = paths.log_dir();
  if (!log_dir) {
    std::fputs("WARNING: Cannot determine the log directory; logging to the log file is off\n", stderr);
    return;
  }
  if (auto created = fs::ensure_private_dir(*log_dir, fs::LooseFolder::kNarrow); !created.has_value()) {
    fmt::print(stderr, "WARNING: Cannot create the log directory {}: {}\n", log_dir->string(),
               created.error().io.display());
    return;
  }
  const auto path = *log_dir / log::kLogFileName;
  auto file = fs::CappedAppendFile::open(path, log::kLogFileMaxBytes);
  if (!file.has_value()) {
    fmt::print(stderr, "WARNING: cannot open log file {}: {}\n", path.string(), file.error().io.display());
    return;
  }
  // The installed writer outlives this call, so its lambda holds its own copy of the shared
  // pointer, which keeps the file open after the local one is gone.
  std::shared_ptr<fs::CappedAppendFile> sink = std::move(*file);
  // A record that cannot be written is lost; logging about it would recurse.
  log::install_record_writer([sink](std::string_view record) { (void)sink->append(record); }, log::Level::kInfo);
}

}  // namespace qz::lib
