/*
 * Finds the folder for the confirmation socket, makes it private to this user, and tells whose
 * process is at the other end of a connection. The folder has to be prepared before a socket is
 * created in it. The peer check is a plain comparison of user ids.
 */
#include "platform/confirm/confirm_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/safe_open.hpp"

namespace qz::confirm {

std::optional<std::filesystem::path> confirm_socket_dir(const std::optional<std::filesystem::path>& runtime_dir,
                                                        const std::optional<std::filesystem::path>& data_dir) {
  if (runtime_dir) return *runtime_dir;
  if (data_dir) return *data_dir / "runtime";
  return std::nullopt;
}

Result<void, std::string> prepare_private_socket_dir(const std::filesystem::path& dir) {
  const std::string refusal = dir.string() + " is not a private folder of this user";
  // Checked before the folder is narrowed: a link or a folder of someone
  // else is never used, nor its mode changed.
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. When lstat itself fails, as
  // for a missing folder, the next step may create it.
  if (::lstat(dir.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
    return fail(refusal);
  }
  if (auto ready = fs::ensure_private_dir(dir, fs::LooseFolder::kNarrow); !ready.has_value()) {
    return fail(ready.error().display());
  }
  // Looked at again after the change, with an exact mode: 0750 is refused just like 0777.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 0777) != 0700) {
    return fail(refusal);
  }
  return {};
}

Result<uid_t, IoError> socket_peer_uid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return fail(IoError::from_errno(errno));
  return peer.uid;
}

bool is_permitted_peer(uid_t peer, uid_t own) { return peer == own; }

}  // namespace qz::confirm
