#pragma once
// The terminal side of the terminal channel (terminal_channel.hpp): what
// `quillarbor --confirm` runs. It connects to the channel's socket, prints
// each request it receives on `out_fd` and reads the answer from `in_fd`:
// "y" or "yes" (any case) confirms, any other line declines. A request that
// the application withdraws meanwhile is dropped with a note.
//
// Blocking; runs until the application closes the channel (exit code 0), the
// input ends (0), or the channel cannot be used (1, with a line saying why on
// `out_fd`).

#include <filesystem>

namespace qz::confirm {

int run_confirm_helper(const std::filesystem::path& socket_path, int in_fd, int out_fd);

}  // namespace qz::confirm
