#include "platform/fs/capped_append_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::fs {

Result<std::unique_ptr<CappedAppendFile>, FileError> CappedAppendFile::open(const std::filesystem::path& path,
                                                                            std::size_t max_bytes, mode_t mode) {
  QZ_TRY(auto fd, open_for_append(path, mode));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(file_error_from_errno("cannot open", path, errno));
  return std::unique_ptr<CappedAppendFile>(
      new CappedAppendFile(path, max_bytes, std::move(fd), static_cast<std::size_t>(info.st_size)));
}

CappedAppendFile::CappedAppendFile(std::filesystem::path path, std::size_t max_bytes, UniqueFd fd, std::size_t size)
    : path_(std::move(path)), max_bytes_(max_bytes), file_(OpenFile{std::move(fd), size}) {}

Result<void, FileError> CappedAppendFile::append(std::string_view record) {
  auto file = file_.lock();
  if (file->size + record.size() > max_bytes_ && file->size > 0) {
    // O_APPEND puts the next write at the new end, the start of the file.
    if (::ftruncate(file->fd.get(), 0) != 0) return fail(file_error_from_errno("cannot write", path_, errno));
    file->size = 0;
  }
  if (auto written = write_all(file->fd.get(), record); !written.has_value()) {
    return fail(FileError{"cannot write", path_, written.error()});
  }
  file->size += record.size();
  return {};
}

}  // namespace qz::fs
