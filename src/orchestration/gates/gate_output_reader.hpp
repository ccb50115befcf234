#pragma once
// The reader that the parent of a command-gate helper runs on each of the
// helper's two output pipes (standard output and standard error; one reader
// task per pipe, joined after the helper exits).
//
// It reads the pipe to its end in 8 KiB reads and keeps at most 2 MiB. Bytes
// beyond that are read and dropped, so a gate that writes more never blocks
// on a full pipe; a cut result ends with the truncation marker and is then
// exactly kGateOutputCap bytes long. The bytes come back as they are (turning
// them into text is the caller's business).
//
// Runs on the calling coroutine's executor and owns the descriptor (closed
// when the read ends). A read error ends the reader with that error and drops
// what was kept.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::orchestration {

inline constexpr std::size_t kGateOutputReadChunk = 8'192;
inline constexpr std::size_t kGateOutputCap = 2'097'152;
inline constexpr std::string_view kGateOutputTruncationMarker = "\n...[output truncated by Quillarbor command gate]";
static_assert(kGateOutputTruncationMarker.size() == 49);

boost::asio::awaitable<Result<std::string, IoError>> read_gate_output_capped(fs::UniqueFd pipe);

}  // namespace qz::orchestration
