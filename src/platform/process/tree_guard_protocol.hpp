#pragma once
// What the application tells its tree guard (tree_guard.hpp): one message a
// record on a sequenced-packet socket, so no message is ever split or
// merged with the next.
//
//   "+<leader pid> <mark>"   watch the tree (the mark may be empty)
//   "-<leader pid>"          the tree's leader is about to be reaped

#include <sys/types.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::process {

// The guard's command line for the application `application`: the program
// to start, then its arguments (tree_guard_process.cpp, next to their
// reading).
[[nodiscard]] std::vector<std::string> tree_guard_command(pid_t application);

// The guard's own command-line flag (argv[1]).
inline constexpr std::string_view kTreeGuardFlag = "--quillarbor-tree-guard-v1";
// The guard's end of the socket, in the guard.
inline constexpr int kGuardSocketDescriptor = 3;
// A longer mark is not sent (the tree is watched by its session alone); tree
// marks are identifiers far shorter than this.
inline constexpr std::size_t kMaxGuardedMark = 256;
// Room for the longest message.
inline constexpr std::size_t kMaxGuardMessage = 2 + 10 + kMaxGuardedMark;

inline std::string watch_message(pid_t leader, std::string_view mark) {
  return "+" + std::to_string(leader) + " " + std::string(mark);
}

inline std::string forget_message(pid_t leader) { return "-" + std::to_string(leader); }

struct GuardMessage {
  bool watch = false;
  pid_t leader = 0;
  std::string mark;
};

inline std::optional<GuardMessage> parse_guard_message(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  GuardMessage message;
  message.watch = text.front() == '+';
  text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), message.leader);
  if (error != std::errc() || message.leader <= 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (message.watch) {
    if (text.empty() || text.front() != ' ') return std::nullopt;
    message.mark = std::string(text.substr(1));
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return message;
}

}  // namespace qz::process
