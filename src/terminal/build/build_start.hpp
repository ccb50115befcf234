#pragma once
// Starting a session's build: `/bin/sh -c <command>` in the working
// directory as a contained tree (a session of its own, stdin /dev/null,
// ten steps nicer, both outputs piped, dying with the application), held at
// its start barrier until its group registration (kind build_process_group)
// is written and published on the entry, then released and handed to the
// run task.
//
// The registration is bound to the working directory, not to the session:
// the session's agent is proven gone on close before its builds are stopped,
// and that proof takes every process bound to the session. The build
// registry answers for the session (the checkout guard, the session stop);
// the record keeps the tree findable by its workspace and after a crash.
//
// Admission, in order: the worktree lifecycle lock (held to the end of the
// start), the supervised-integration guards for the session and for the
// working directory and the live session's paths, then the reservation. A
// running entry of the same id answers at once with nothing started.
//
// Failure texts: the admission's own; after the reservation "failed to
// start build: <error>" and "failed to register build process group:
// <error>" (the entry fails with the text as its last line and
// build-complete goes out with success false and no exit code); "Build
// reservation ended before process publication; the fresh build group was
// stopped." (the entry is left as whoever ended it left it).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::terminal {

struct BuildStartRequest {
  std::string session_id;
  std::string entry_id;
  std::string command;
  std::string working_dir;
  // Told "build_start" when the build runs and "build_end" when it ends.
  std::function<void(std::string_view)> mark_activity = {};
};

boost::asio::awaitable<Result<void, std::string>> start_build(shell::ApplicationHandle app,
                                                              const worktree::WorkspaceWriteGate& admission,
                                                              agents::LiveSessions& live_sessions,
                                                              std::shared_ptr<BuildRegistry> registry,
                                                              BuildStartRequest request);

// The launch alone, after admission: reserve, spawn, register, publish,
// release, hand over. For callers that hold their own admission (the
// benchmark).
boost::asio::awaitable<Result<void, std::string>> launch_build(shell::ApplicationHandle app,
                                                               std::shared_ptr<BuildRegistry> registry,
                                                               BuildStartRequest request);

}  // namespace qz::terminal
