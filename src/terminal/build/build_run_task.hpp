#pragma once
// The run task of one build, detached on the runtime once the build's shell
// runs. Both output pipes are read in 8192-byte chunks on tasks of their own;
// every line (line feed or carriage return and line feed removed; a line cut
// by a read is carried to the next one whole, so no character is split) goes
// into the run's entry and out as one build-progress event, and a ticker adds
// one a second (missed ticks skipped). Ill-formed UTF-8 becomes U+FFFD.
//
// The shell's exit is awaited beside the reading: once it exits, the job
// (its session and mark) is ended and proven empty, which also closes every
// pipe a left-behind process held, and the pipes are drained. Then the
// artifact is resolved on the blocking pool, the group registration is
// proven gone, the entry finished and build-complete sent exactly once.
// When the group cannot be proven gone the entry stays running as
// "Shutdown blocked" (a cancel can retry) and no completion is sent.
// Every update names the task's run: a later start of the same entry id is
// never fed or finished by this task.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/process/ownership_record.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::terminal {

inline constexpr std::size_t kBuildReadChunk = 8192;

struct BuildRunStart {
  shell::ApplicationHandle app;
  std::shared_ptr<BuildRegistry> registry;
  BuildRunKey key;
  std::string session_id;
  std::string working_dir;
  process::ChildProcess child;
  fs::UniqueFd stdout_pipe;
  fs::UniqueFd stderr_pipe;
  agents::PersistedProcessRecord registration;
  BuildContainment containment;
  // "build_end" goes here when the task ends.
  std::function<void(std::string_view)> mark_activity;
  std::chrono::milliseconds tick{1000};
};

boost::asio::awaitable<void> run_build_task(BuildRunStart start);

// Splits a stream into lines across reads: the bytes after the last line
// feed wait for the next chunk (or the end).
class BuildLineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    std::size_t start = 0;
    for (;;) {
      const auto end = chunk.find('\n', start);
      if (end == std::string_view::npos) break;
      std::string_view piece = chunk.substr(start, end - start);
      if (pending_.empty()) {
        emit_line(piece, on_line);
      } else {
        pending_.append(piece);
        emit_line(pending_, on_line);
        pending_.clear();
      }
      start = end + 1;
    }
    pending_.append(chunk.substr(start));
  }
  // The last line without a terminator, if any.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) emit_line(pending_, on_line);
    pending_.clear();
  }

 private:
  template <class OnLine>
  static void emit_line(std::string_view line, OnLine& on_line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
  }
  std::string pending_;
};

}  // namespace qz::terminal
