/*
 * Opens and unlocks a pseudo-terminal, sizes it and returns its master with the slave's path. The
 * master is owned from the first line, so each early error return closes it.
 */
#include "platform/pty/pseudo_terminal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>

namespace qz::pty {

Result<PseudoTerminal, IoError> open_pseudo_terminal(PtySize size) {
  fs::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(IoError::from_errno(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail(IoError::from_errno(errno));
  std::array<char, 128> name{};
  if (::ptsname_r(master.get(), name.data(), name.size()) != 0) return fail(IoError::from_errno(errno));
  // Sized before the path is handed out, so a child that opens the slave finds these dimensions
  // already set.
  QZ_TRY_VOID(resize_pseudo_terminal(master.get(), size));
  // PtyChannel::read depends on this mode: EAGAIN is what sends it to poll.
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(IoError::from_errno(errno));
  return PseudoTerminal{std::move(master), std::string(name.data())};
}

Result<void, IoError> resize_pseudo_terminal(int master, PtySize size) {
  struct winsize window {};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  if (::ioctl(master, TIOCSWINSZ, &window) != 0) return fail(IoError::from_errno(errno));
  return {};
}

}  // namespace qz::pty
