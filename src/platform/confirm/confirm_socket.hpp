#pragma once
// Where the terminal channel listens, and who may use it.
//
// The socket is "confirm.sock" in a private (0700) folder of the user: the
// application's runtime folder ($XDG_RUNTIME_DIR/quillarbor) when there is
// one, else the "runtime" folder of the data directory. The socket itself is 0600, and
// every connection's peer must run as the application's own user (checked
// with SO_PEERCRED), so only the user at the machine can answer.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::confirm {

inline constexpr const char* kConfirmSocketName = "confirm.sock";

// The channel's folder; nullopt when neither folder is known.
[[nodiscard]] std::optional<std::filesystem::path> confirm_socket_dir(
    const std::optional<std::filesystem::path>& runtime_dir, const std::optional<std::filesystem::path>& data_dir);

// Creates `dir` (0700) when missing; an existing one must be a real folder
// (not a link) owned by this user, and is set to 0700. Fails with the file
// layer's text, or "<dir> is not a private folder of this user".
Result<void, std::string> prepare_private_socket_dir(const std::filesystem::path& dir);

// The user id of the process at the other end of a connected Unix socket.
Result<uid_t, IoError> socket_peer_uid(int fd);

// Whether a peer running as `peer` may use the channel of an application
// running as `own`: only the same user.
[[nodiscard]] bool is_permitted_peer(uid_t peer, uid_t own);

}  // namespace qz::confirm
