#pragma once
// The TCP ports on which a process or any of its descendants listens, read
// from /proc: parents from every /proc/<pid>/stat grown to a fixed point,
// the tree's socket inodes from /proc/<pid>/fd, matched to the LISTEN rows of
// /proc/net/tcp and /proc/net/tcp6. Blocking: run it on the blocking pool.
// Processes of other users whose descriptors cannot be read are skipped.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qz::preview {

// Distinct ports of at least 1024, ascending.
[[nodiscard]] std::vector<std::uint16_t> listening_ports_of_process_tree(std::uint32_t root_pid);

// Exposed for the table tests.
// The root and every process whose parent is in the set, however the pairs
// (pid, parent) are ordered.
[[nodiscard]] std::unordered_set<std::uint32_t> process_tree_of(
    std::uint32_t root_pid, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);
// Socket inode -> local port of the rows in state LISTEN of a /proc/net/tcp
// or tcp6 text; a malformed row is skipped.
[[nodiscard]] std::unordered_map<std::uint64_t, std::uint16_t> listening_sockets_of(std::string_view table);
// The parent pid in the text of /proc/<pid>/stat (after the command's closing
// parenthesis, which the command itself may contain).
[[nodiscard]] std::optional<std::uint32_t> parent_of_stat(std::string_view stat);

}  // namespace qz::preview
