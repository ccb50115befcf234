#pragma once
// What /proc says about one process: its state, parent, session and start
// time (fields 3, 4, 6 and 22 of /proc/<pid>/stat), and the boot id that
// makes a start time unique across reboots.
//
// Callable from any thread; every call reads /proc afresh (nothing cached
// but the boot id, which cannot change while we run).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::process {

struct ProcStat {
  char state = '?';  // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  pid_t session = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot
  std::uint64_t flags = 0;       // the kernel's PF_* flags

  [[nodiscard]] bool is_zombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
  // A kernel thread: it has no user environment and descends from no
  // process of ours.
  [[nodiscard]] bool is_kernel_thread() const { return (flags & 0x00200000U) != 0; }
};

// Parses the text of /proc/<pid>/stat. The command name (field 2) may hold
// blanks and parentheses, so the fields are read after the last ')'.
[[nodiscard]] std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads /proc/<pid>/stat. A process that does not exist fails with ENOENT
// (or ESRCH when it vanished during the read); a text that does not parse
// fails with EIO.
Result<ProcStat, IoError> read_proc_stat(pid_t pid);

// /proc/sys/kernel/random/boot_id, trimmed; nullopt when unreadable.
[[nodiscard]] std::optional<std::string> boot_id();

// The ids of every process /proc lists, in no particular order.
Result<std::vector<pid_t>, IoError> list_process_ids();

// The children of this process (of any of its threads), zombies included,
// from /proc/self/task/<tid>/children: a read proportional to our own
// children rather than to every process on the machine.
Result<std::vector<pid_t>, IoError> list_own_children();

// The same for the process `pid`: fails with ENOENT once it has gone. The
// kernel builds each list while the children may come and go, so a list read
// while one of them was reaped may miss another (see own_descendants.hpp).
Result<std::vector<pid_t>, IoError> list_children(pid_t pid);

}  // namespace qz::process
