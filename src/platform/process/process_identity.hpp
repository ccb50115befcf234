#pragma once
// Telling one process apart from a later one that reuses its id, and asking
// whether a process (or the session it leads) still lives.
//
// A birth identity is "linux-start:<boot id>:<start time>", the start time
// being field 22 of /proc/<pid>/stat; it is compared byte for byte, never
// parsed. A zombie has ended: it has no identity and counts as absent.
//
// Callable from any thread; nothing is cached.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::process {

enum class ProcessPresence : std::uint8_t { kPresent, kAbsent, kUnknown };

// Whether `pid` can name a process at all: 1 to 2147483647.
[[nodiscard]] constexpr bool is_valid_pid(std::uint32_t pid) { return pid >= 1 && pid <= 0x7FFFFFFFu; }

// The identity of the live process `pid`; nullopt when the id is invalid,
// the process is missing or a zombie, or /proc cannot be read.
[[nodiscard]] std::optional<std::string> read_birth_identity(std::uint32_t pid);

// Missing or zombie: kAbsent; live: kPresent; an invalid id or a /proc read
// that fails otherwise: kUnknown.
[[nodiscard]] ProcessPresence query_process_presence(std::uint32_t pid);

// Whether any live process still belongs to the session `leader` led, or
// carries the tree's `mark` (see session_members); kUnknown when /proc
// cannot be listed.
[[nodiscard]] ProcessPresence query_session_presence(std::uint32_t leader, std::string_view mark = {});

// Whether `pid` leads its own session (getsid(pid) == pid).
[[nodiscard]] bool is_session_leader(std::uint32_t pid);

}  // namespace qz::process
