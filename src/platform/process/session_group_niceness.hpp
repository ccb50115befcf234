#pragma once
// Where the kernel schedules by session (autogroup: every session is a group
// of its own, and groups are weighed against each other by the group's
// niceness alone), a child that starts a session of its own competes with
// the application as a peer group: its own niceness then ranks it only
// against what it starts itself. Its group's niceness is what puts it below
// the application there.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace qz::process {

// The niceness of a group as /proc/<pid>/autogroup shows it
// ("/autogroup-42 nice 0"); nothing for any other text.
[[nodiscard]] std::optional<int> parse_autogroup_niceness(std::string_view text);

// Gives the session group of `pid` (a child that has called setsid and runs
// nothing of its own yet) the application's group niceness plus `increment`,
// clamped to 19. Nothing is changed where the kernel does not group by
// session. The kernel lets an unprivileged process make one such change a
// tenth of a second; a refused change leaves the group as it was.
void lower_session_group(pid_t pid, int increment);

}  // namespace qz::process
