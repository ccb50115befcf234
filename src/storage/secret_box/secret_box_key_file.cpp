#include "storage/secret_box/secret_box_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/write_all.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::storage::secret_box_detail {
namespace {

SecretBoxError key_io_error(const fs::FileError& error) { return SecretBoxError::io(error.io); }
SecretBoxError key_errno_error(int error_number) { return SecretBoxError::io(IoError::from_errno(error_number)); }

// A key file the user keeps elsewhere and links into the data folder is read
// through the link: its length is all that is checked.
Result<std::string, fs::FileError> read_key_bytes(const std::filesystem::path& path) { return fs::read_file(path); }

// The key in what was read from the key file; only its length is checked.
Result<SecretBoxKey, SecretBoxError> key_from_file_content(Result<std::string, fs::FileError> content) {
  if (!content.has_value()) return fail(key_io_error(content.error()));
  if (content->size() != kSecretBoxKeyLength) return fail(SecretBoxError::corrupt_key_file(content->size()));
  SecretBoxKey key{};
  std::memcpy(key.data(), content->data(), key.size());
  return key;
}

// Writes a fresh key to a temporary and links it to `path`. Returns the key
// that `path` holds afterwards: ours, or the one another process published
// first.
Result<SecretBoxKey, SecretBoxError> create_key_file(const std::filesystem::path& dir,
                                                     const std::filesystem::path& path) {
  SecretBoxKey key{};
  if (crypto::libcrypto().rand_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail(SecretBoxError::io(IoError::custom("the random source failed")));
  }
  // The atomic writes' temporary (O_CREAT|O_EXCL, mode 0600), which a
  // start removes when a kill left it.
  auto created = fs::create_temporary_beside(path, 0600);
  if (!created.has_value()) return fail(key_io_error(created.error()));
  fs::UniqueFd fd = std::move(created->fd);
  const std::filesystem::path temp = std::move(created->path);
  const auto discard_temp = [&temp] { ::unlink(temp.c_str()); };
  auto written = write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (!written.has_value()) {
    discard_temp();
    return fail(SecretBoxError::io(written.error()));
  }
  if (::fsync(fd.get()) != 0) {
    const int error_number = errno;
    discard_temp();
    return fail(key_errno_error(error_number));
  }
  if (const int close_error = fd.close(); close_error != 0) {
    discard_temp();
    return fail(key_errno_error(close_error));
  }
  // link() publishes the complete file or nothing, and never replaces a key
  // that another process published meanwhile.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_error = errno;
  discard_temp();
  if (linked != 0) {
    if (link_error == EEXIST) return key_from_file_content(read_key_bytes(path));
    return fail(key_errno_error(link_error));
  }
  if (auto synced = fs::sync_directory(dir); !synced.has_value()) return fail(key_io_error(synced.error()));
  return key;
}

// Where a missing key is created: the key path itself, or, when it is a link
// whose file does not exist yet, the name the link (and any link that one
// names) ends at, so the key is made where the user keeps it and read back
// through the link from then on.
Result<std::filesystem::path, SecretBoxError> creation_path(std::filesystem::path path) {
  // The kernel's own bound on a chain of links.
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return fail(key_errno_error(error.value()));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(key_errno_error(ELOOP));
}

}  // namespace

Result<SecretBoxKey, SecretBoxError> load_or_create_key_file(const std::filesystem::path& dir) {
  if (auto created = fs::create_private_dirs(dir); !created.has_value()) return fail(key_io_error(created.error()));
  const std::filesystem::path path = dir / kSecretBoxKeyFileName;
  auto content = read_key_bytes(path);
  if (!content.has_value() && content.error().os_code() == ENOENT) {
    QZ_TRY(std::filesystem::path target, creation_path(path));
    return create_key_file(target.parent_path(), target);
  }
  return key_from_file_content(std::move(content));
}

}  // namespace qz::storage::secret_box_detail
