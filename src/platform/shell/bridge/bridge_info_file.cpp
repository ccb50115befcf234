#include "platform/shell/bridge/bridge_info_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/core.h>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/write_all.hpp"

namespace qz::shell::bridge {

namespace {

AppError bridge_info_io_error(const std::string& what, const std::filesystem::path& path, int error_number) {
  return AppError(IoError::custom(
      fmt::format("{} {}: {}", what, path.string(), IoError::from_errno(error_number).display())));
}

Result<void> bridge_info_create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(bridge_info_io_error("cannot create folder", current, errno));
    }
  }
  return {};
}

class BridgeInfoFd {
 public:
  explicit BridgeInfoFd(int fd) : fd_(fd) {}
  ~BridgeInfoFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  BridgeInfoFd(const BridgeInfoFd&) = delete;
  BridgeInfoFd& operator=(const BridgeInfoFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::string bridge_info_json(const BridgeInfo& info) {
  json::Object object{
      {"pid", json::Value(info.pid)},
      {"port", json::Value(info.port)},
      {"token", json::Value(info.token)},
      {"url", json::Value(info.url)},
  };
  return json::to_string(json::Value(std::move(object)));
}

Result<std::filesystem::path> write_bridge_info_file(const std::filesystem::path& dir, const BridgeInfo& info) {
  QZ_TRY_VOID(bridge_info_create_private_dirs(dir));
  const auto target = dir / kBridgeInfoFileName;
  const auto temporary = dir / fmt::format(".{}.{}.tmp", kBridgeInfoFileName, ::getpid());
  const std::string text = bridge_info_json(info);

  ::unlink(temporary.c_str());
  BridgeInfoFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(bridge_info_io_error("cannot create", temporary, errno));
  auto cleanup_on_error = [&](const char* what) {
    int error_number = errno;
    ::unlink(temporary.c_str());
    return fail(bridge_info_io_error(what, temporary, error_number));
  };
  // The umask may have narrowed the mode further, never widened it; set it
  // exactly so that readers can rely on it.
  if (::fchmod(fd.get(), 0600) != 0) return cleanup_on_error("cannot set the mode of");
  if (auto written = write_all(fd.get(), text); !written.has_value()) {
    errno = written.error().os_code();
    return cleanup_on_error("cannot write");
  }
  if (::fsync(fd.get()) != 0) return cleanup_on_error("cannot flush");
  if (::close(fd.release()) != 0) return cleanup_on_error("cannot close");
  if (::rename(temporary.c_str(), target.c_str()) != 0) return cleanup_on_error("cannot rename");
  // Make the rename itself durable.
  BridgeInfoFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return target;
}

void remove_bridge_info_file(const std::filesystem::path& file, const std::string& expected_text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (current == expected_text) ::unlink(file.c_str());
}

}  // namespace qz::shell::bridge
