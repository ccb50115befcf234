#include "platform/fs/capped_append_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::fs {

Result<std::unique_ptr<CappedAppendFile>, FileError> CappedAppendFile::open(const std::filesystem::path& path,
                                                                            std::size_t max_bytes, mode_t mode) {
  QZ_TRY(auto fd, open_for_append(path, mode));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(file_error_from_errno("cannot open", path, errno));
  return std::unique_ptr<CappedAppendFile>(
      new CappedAppendFile(path, max_bytes, mode, std::move(fd), static_cast<std::size_t>(info.st_size)));
}

CappedAppendFile::CappedAppendFile(std::filesystem::path path, std::size_t max_bytes, mode_t mode, UniqueFd fd,
                                   std::size_t size)
    : path_(std::move(path)), max_bytes_(max_bytes), mode_(mode), file_(OpenFile{std::move(fd), size}) {}

Result<void, FileError> CappedAppendFile::start_next_file(OpenFile& file) {
  // The full file goes and a new one starts at its name: one file at a time,
  // never a kept copy. unlink(2) removes a link planted at the name, never
  // what it points to.
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) {
    if (auto next = open_for_append(path_, mode_); next.has_value()) {
      file.fd = std::move(*next);
      file.size = 0;
      return {};
    }
  }
  // Nothing new at the name: the file held is emptied instead, and O_APPEND
  // puts the next write at its start.
  if (::ftruncate(file.fd.get(), 0) != 0) return fail(file_error_from_errno("cannot write", path_, errno));
  file.size = 0;
  return {};
}

Result<void, FileError> CappedAppendFile::append(std::string_view record) {
  auto file = file_.lock();
  if (file->size + record.size() > max_bytes_ && file->size > 0) {
    QZ_TRY_VOID(start_next_file(*file));
  }
  if (auto written = write_all(file->fd.get(), record); !written.has_value()) {
    return fail(FileError{"cannot write", path_, written.error()});
  }
  file->size += record.size();
  return {};
}

}  // namespace qz::fs
