#pragma once
// Running a contained child to its end, within a time limit: the child is
// started through the contained spawn (contained_spawn.hpp), optionally fed
// a text on its standard input, and awaited without blocking a runtime
// worker. When the limit passes first, the child's whole session is killed
// and the child reaped before the call returns; when the child ends by
// itself, what it left running in its session is killed before it is
// reaped (unless its tree is one that outlives the application: an
// opener's browser).
//
// The standard input is written from the blocking pool, so a child that
// never reads it costs no runtime thread; a child that exits without reading
// it does not raise SIGPIPE in the application.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process/child_process.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::process {

struct ContainedRun {
  enum class Kind : std::uint8_t {
    kExited,       // status holds how it ended
    kTimedOut,     // the limit passed; the session was killed and the child reaped
    kSpawnFailed,  // error holds the system's text; nothing ran
    kWaitFailed,   // error holds the system's text; the session was killed
  };
  Kind kind = Kind::kSpawnFailed;
  ExitStatus status;
  std::string error;
};

// `options.stdin_mode` is set to a pipe when `stdin_text` is given.
boost::asio::awaitable<ContainedRun> run_contained(ContainedSpawnOptions options, std::optional<std::string> stdin_text,
                                                   std::chrono::milliseconds limit);

}  // namespace qz::process
