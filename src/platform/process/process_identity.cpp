/*
 * Answers which process a pid names and whether it, or its session, still lives, using the stat
 * reader and the session listing. Ids are checked before each cast to pid_t: a large one would
 * turn negative, and 0 would make getsid ask about the caller.
 */
#include "platform/process/process_identity.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/process/proc_stat.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::process {
namespace {

bool is_missing_process_error(int code) { return code == ENOENT || code == ESRCH; }

}  // namespace

std::optional<std::string> read_birth_identity(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return std::nullopt;
  auto boot = boot_id();
  if (!boot) return std::nullopt;
  auto stat = read_proc_stat(static_cast<pid_t>(pid));
  if (!stat.has_value() || stat->is_zombie()) return std::nullopt;
  return "linux-start:" + *boot + ":" + std::to_string(stat->start_time);
}

ProcessPresence query_process_presence(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return ProcessPresence::kUnknown;
  auto stat = read_proc_stat(static_cast<pid_t>(pid));
  if (!stat.has_value()) {
    // Only an error that proves the process missing counts as absent. A refused open or an
    // unparsable line (EIO) says nothing about it.
    return is_missing_process_error(stat.error().os_code()) ? ProcessPresence::kAbsent : ProcessPresence::kUnknown;
  }
  return stat->is_zombie() ? ProcessPresence::kAbsent : ProcessPresence::kPresent;
}

ProcessPresence query_session_presence(std::uint32_t leader, std::string_view mark) {
  if (!is_valid_pid(leader)) return ProcessPresence::kUnknown;
  auto members = session_members(static_cast<pid_t>(leader), mark);
  if (!members.has_value()) return ProcessPresence::kUnknown;
  // The listing leaves zombies out, so a session whose only remnant is an unreaped leader is
  // absent.
  return members->empty() ? ProcessPresence::kAbsent : ProcessPresence::kPresent;
}

bool is_session_leader(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return false;
  // A failed getsid gives -1, which equals no valid pid.
  return ::getsid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid);
}

}  // namespace qz::process
