#pragma once
// A Linux pseudo-terminal for an interactive child: the master end stays
// with the application, the child opens the slave end by its path as its
// controlling terminal (ContainedSpawnOptions::controlling_terminal). The
// application never opens the slave itself, so once the child's session has
// closed every slave descriptor the master's reads fail with EIO.

#include <cstdint>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::pty {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PseudoTerminal {
  fs::UniqueFd master;     // O_RDWR, O_NOCTTY, close-on-exec, non-blocking
  std::string slave_path;  // "/dev/pts/<n>"
};

// posix_openpt, grantpt, unlockpt, the slave's name, then the size.
Result<PseudoTerminal, IoError> open_pseudo_terminal(PtySize size);

// TIOCSWINSZ (pixel sizes 0); the foreground job gets SIGWINCH.
Result<void, IoError> resize_pseudo_terminal(int master, PtySize size);

}  // namespace qz::pty
