#pragma once
// The gate a disk clean-up passes before it may touch a checkout: no
// integrated terminal, hidden agent writer, running build or durable
// workspace process may still be able to write it. Four checks in that
// order; the first that reports a writer (or cannot prove its absence)
// answers the reason. Runs on the async runtime; the file-system and
// process inspection runs on the blocking pool; no lock is held across an
// await. Changes nothing.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "worktree/disk/writer_gate.hpp"

namespace qz::agents {
class HiddenRepositoryWriters;
class LiveAgents;
}  // namespace qz::agents
namespace qz::terminal {
class TerminalPool;
}

namespace qz::disk_cleanup {

// The tables the gate reads besides the terminals: the spec-writer helpers
// registered as hidden writers and the live agents that tell whether one
// still runs.
struct HiddenWriterSources {
  agents::HiddenRepositoryWriters& hidden_writers;
  agents::LiveAgents& live_agents;
};

// Reasons: "Integrated terminal writer is still active: {text}", "Hidden
// repository writer is still active: {text}" (the text of the supervised
// integration admission, a helper still running in the checkout's repository
// among them), "A durable workspace writer can still access this checkout:
// {error}", "Workspace-writer absence proof task failed: {failure}".
boost::asio::awaitable<Result<void, std::string>> ensure_no_repository_writers(terminal::TerminalPool& terminals,
                                                                               HiddenWriterSources hidden,
                                                                               std::string session_id,
                                                                               std::string checkout_path);

// The gate bound to the terminals and the session tables, for the preview's
// screening and the execution's selection. All of them outlive every call.
[[nodiscard]] worktree::WriterGate writer_gate_for(terminal::TerminalPool& terminals, HiddenWriterSources hidden);

}  // namespace qz::disk_cleanup
