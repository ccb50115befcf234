#include "lifecycle/clean_shutdown.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/atomic_write.hpp"

namespace qz::lifecycle {

std::filesystem::path clean_shutdown_marker_path(const std::string& database_path) {
  return std::filesystem::path(database_path + ".clean");
}

StartupFlags read_clean_shutdown_marker(const std::string& database_path) {
  StartupFlags flags;
  flags.marker_path = clean_shutdown_marker_path(database_path);
  struct stat info {};
  flags.was_clean_shutdown = ::stat(flags.marker_path.c_str(), &info) == 0;
  return flags;
}

void consume_clean_shutdown_marker(const StartupFlags& flags) {
  if (flags.was_clean_shutdown) ::unlink(flags.marker_path.c_str());
}

Result<void, IoError> write_clean_shutdown_marker(const std::filesystem::path& marker_path) {
  // Replaced, never written through: a link planted at the marker's name
  // would otherwise truncate whatever it points at.
  if (auto written = fs::write_file_atomically(marker_path, "1", 0600); !written.has_value()) {
    return fail(written.error().io);
  }
  return {};
}

}  // namespace qz::lifecycle
