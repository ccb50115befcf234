#pragma once
// ImmutableFile: a file that not even root can delete for the scope (the
// file system's immutable flag), cleared again at scope exit. `held()` is
// false where the file system or the user cannot set the flag.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace qz::testing {

class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path file) : file_(std::move(file)) { held_ = set(true); }
  ~ImmutableFile() {
    if (held_) (void)set(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  bool set(bool on) const {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  std::filesystem::path file_;
  bool held_ = false;
};

}  // namespace qz::testing
