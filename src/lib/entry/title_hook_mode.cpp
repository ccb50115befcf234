/*
 * Answers one hook call: matches the flag, reads standard input up to the limit, and writes
 * whatever reply the payload yields.
 */
#include "lib/entry/title_hook_mode.hpp"

#include <unistd.h>

#include <string_view>

#include "agents/claude_code/process/hook_scripts.hpp"
#include "agents/claude_code/process/title_hook.hpp"
#include "core/write_all.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::lib {

namespace {
// Far above any prompt; a payload beyond it yields no title.
constexpr std::size_t kTitlePayloadLimit = 16 * 1024 * 1024;
}  // namespace

std::optional<int> run_title_hook_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr || std::string_view(args[1]) != agents::claude_code::kTitleHookFlag) {
    return std::nullopt;
  }
  auto payload = fs::read_all(STDIN_FILENO, kTitlePayloadLimit);
  if (!payload) return 0;
  // A failed write is dropped just as a failed read is, so the exit code stays 0 either way.
  if (auto reply = agents::claude_code::title_hook_reply(*payload)) (void)write_all(STDOUT_FILENO, *reply);
  return 0;
}

}  // namespace qz::lib
