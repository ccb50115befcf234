#pragma once
// The one-shot runner: starts one outside program for a short, bounded job,
// captures its standard output and standard error, and answers only once
// the program and every process it started are proven gone.
//
// Containment: the program starts through the contained spawn (own session,
// ten steps nicer, stdin from /dev/null, no shell) and waits at its start
// barrier until its durable ownership record (kind oneshot_command_group, no
// session) is written. Its session is the "job": when the main process ends,
// or the time limit passes, the session is killed and proven empty before
// the record is removed. A tree whose absence cannot be proven keeps its
// record for the start-up recovery ("durable recovery remains armed").
//
// Output: each stream is read in 8 KiB chunks on its own task; at most
// 4,194,304 bytes are kept, the rest is read and dropped (so the program
// never blocks on a full pipe) and marks the stream as cut. Readers are
// joined within 2 s each once the process outcome is known.
//
// Supervision: the run is a detached task of its own, so a caller that stops
// waiting cuts nothing short: the tree is still ended and proven, the guard
// still released last, and the result dropped.
//
// Failure texts: "Failed to run command: <error>", "could not persist
// ownership for spawned PID <pid>: <error>", "Command timed out after <N>s"
// (or "... and its process group could not be proven absent; durable
// recovery remains armed"), "Failed while waiting for command: <error>" (or
// "...; its process group could not be proven absent and durable recovery
// remains armed"), "The command leader exited, but its complete process tree
// could not be proven absent; durable recovery remains armed: <error>", "The
// command leader exited, but its complete process group could not be proven
// absent; durable recovery remains armed", "Could not read command output:
// <error>", "Command <stream> reader failed: <error>", "Command <stream>
// reader did not close after process-group shutdown", "One-shot command
// supervisor ended without a result". A non-zero exit code is a success.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::agents {

inline constexpr std::size_t kOneshotOutputCap = 4'194'304;
inline constexpr std::size_t kOneshotReadChunk = 8'192;

struct OneshotCommandSpec {
  // Held for the whole run and released last (a repository mutation guard).
  std::shared_ptr<void> repository_guard;
  // An executable path; it is not searched for.
  std::string program;
  std::vector<std::string> args;
  // The program's working directory and the record's workspace.
  std::string working_dir;
  // Shown in whole seconds in the time-out message.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

struct OneshotCommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  // Null when a signal ended the program.
  std::optional<std::int32_t> exit_code;

  bool operator==(const OneshotCommandOutput&) const = default;
};

// The captured bytes as text: ill-formed UTF-8 replaced by U+FFFD; a cut
// stream gets a line feed and "[output truncated after 4194304 bytes]".
[[nodiscard]] std::string captured_output_text(std::string_view bytes, bool truncated);

// Runs on the async runtime; the supervisor is spawned on the caller's executor.
boost::asio::awaitable<Result<OneshotCommandOutput, std::string>> run_contained_oneshot(OneshotCommandSpec spec);

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::OneshotCommandOutput> {
  using R = qz::agents::OneshotCommandOutput;
  static constexpr std::string_view name = "OneshotCommandOutput";
  static constexpr auto fields = std::make_tuple(field("stdout", &R::stdout_text), field("stderr", &R::stderr_text),
                                                 field("exit_code", &R::exit_code));
};
