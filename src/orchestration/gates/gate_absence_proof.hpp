#pragma once
// Before a command execution is settled, nothing of its process tree may
// survive: the proof reads the durable ownership receipts alone, never the
// in-memory control, so it holds after a restart as well. The receipt scan
// runs on the blocking pool.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace qz::orchestration {

// "Command gate exact process absence is not proven: {reason}", or "Command
// gate PID proof task failed: {}" when the blocking task itself failed.
boost::asio::awaitable<Result<void, std::string>> prove_command_gate_absence(std::string execution_id);

}  // namespace qz::orchestration
