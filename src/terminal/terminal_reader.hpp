#pragma once
// The output reader of one terminal: a task that streams the pseudo-
// terminal's output to the interface ("terminal-output-{id}", the text as a
// JSON string; a character cut by a read boundary is carried whole into the
// next event), watches a dev server's lines for its port, and once the
// output has ended reaps the shell. When the shell ended by itself it then
// settles the group: released (state 0 -> 2) when the whole group is proven
// gone, kept (state 0) while descendants still run. It takes no pool lock;
// its normal end is what a close counts as the shell's reap.
//
// The read loop runs on the blocking pool; the reap watches the shell's
// pidfd. Logs under quillarbor_lib::terminal::pty_manager.

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "agents/process/ownership_record.hpp"
#include "core/sync/join_handle.hpp"
#include "platform/process/child_process.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/output_text.hpp"

namespace qz::pty {
class PtyChannel;
}

namespace qz::terminal {

inline constexpr std::string_view kTerminalLogTarget = "quillarbor_lib::terminal::pty_manager";
inline constexpr std::string_view kTerminalOutputEventPrefix = "terminal-output-";
// Bytes taken by one read of the pseudo-terminal.
inline constexpr std::size_t kTerminalReadBuffer = 4096;

struct TerminalReaderStart {
  shell::ApplicationHandle app;
  std::string terminal_id;
  std::string session_id;
  std::optional<agents::PersistedProcessRecord> group_registration;
  std::shared_ptr<pty::PtyChannel> channel;
  process::ChildProcess child;
  std::shared_ptr<std::atomic<std::uint8_t>> group_state;
  std::shared_ptr<std::atomic<bool>> shutdown_requested;
  bool is_dev_server = false;
  // Used for a dev server's terminal only.
  DevServerPortDetector detect_port;
};

[[nodiscard]] sync::JoinHandle<void> start_terminal_reader(const boost::asio::any_io_executor& executor,
                                                           TerminalReaderStart start);

}  // namespace qz::terminal
