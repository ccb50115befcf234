/*
 * Carries a terminal's output from its channel to the application as events, then sees the shell
 * to its end. The blocking read loop decodes each read and, for a dev server, scans the text for
 * ports. Once it stops, the coroutine waits for the child, tries to release an unclaimed process
 * group, and only then decides whether to report a dev server as closed.
 */
#include "terminal/terminal_reader.hpp"

#include <array>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/pty/pty_channel.hpp"
#include "terminal/dev_server_events.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::terminal {
namespace terminal_reader_detail {

// Shared between the task and its blocking loop, which may outlive the
// task's frame should the runtime go first.
struct ReaderState {
  explicit ReaderState(TerminalReaderStart start) : start(std::move(start)) {}
  TerminalReaderStart start;
};

// The read loop: one output event per read. Returns the end reason.
std::string read_until_end(ReaderState& state) {
  auto& start = state.start;
  const std::string event = std::string(kTerminalOutputEventPrefix) + start.terminal_id;
  std::array<char, kTerminalReadBuffer> buffer{};
  Utf8Carry carry;
  std::optional<DevServerLineScanner> lines;
  if (start.is_dev_server && start.detect_port) lines.emplace(start.detect_port);
  const auto announce = [&](const DetectedDevServerPort& found) {
    start.app.emit(kDevServerDetectedEvent,
                   DevServerDetected{start.terminal_id, start.session_id, found.port, found.url});
  };
  std::string reason;
  // Only a stop, an end or an error leaves the loop, and each sets the reason first.
  while (true) {
    const auto got = start.channel->read(buffer);
    if (got.kind == pty::PtyRead::kStopped) {
      QZ_LOG_DEBUG(kTerminalLogTarget, "Terminal reader shutdown for {}", start.terminal_id);
      reason = "shutdown_requested";
      break;
    }
    if (got.kind == pty::PtyRead::kEnd) {
      QZ_LOG_INFO(kTerminalLogTarget, "Terminal PTY closed for {}", start.terminal_id);
      reason = "pty_eof";
      break;
    }
    if (got.kind == pty::PtyRead::kError) {
      QZ_LOG_ERROR(kTerminalLogTarget, "Terminal read error for {}: {}", start.terminal_id, got.error.display());
      reason = "pty_error";
      break;
    }
    const std::string text = carry.decode(std::string_view(buffer.data(), got.size));
    // A read may hold only the start of a character: the bytes E2 82 give no text, and AC in the
    // next read completes the euro sign. No empty event is sent.
    if (text.empty()) continue;
    start.app.emit(event, text);
    // Scanned after the output event, so a port is announced after the text that named it.
    if (lines) lines->scan(text, announce);
  }
  if (auto rest = carry.finish(); !rest.empty()) start.app.emit(event, rest);
  // Reached on each of the three ends, before the caller waits for the child.
  start.channel->close();
  return reason;
}

boost::asio::awaitable<void> run_reader(std::shared_ptr<ReaderState> state) {
  auto loop = [state] { return read_until_end(*state); };
  auto ended = co_await rt::run_blocking(std::move(loop));
  std::string reason = ended.has_value() ? std::move(*ended) : std::string("pty_error");
  // If the blocking call itself failed, the loop may not have reached its own close, so the
  // channel is closed here before the wait.
  if (!ended.has_value()) state->start.channel->close();
  auto& start = state->start;

  // The shell has lost its terminal; its exit is what this task proves.
  (void)co_await start.child.wait();

  // Only an unclaimed group is released here; once claimed, it is left to the close that claimed
  // it.
  if (start.group_registration && start.group_state->load() == static_cast<std::uint8_t>(GroupState::kLive)) {
    auto release = [record = *start.group_registration] { return agents::retire_owned_process_record(record); };
    // In the record's turn: a close claiming the group meanwhile waits for
    // this release instead of finding the claim taken.
    std::optional<agents::RecordEndTurn> turn(co_await agents::RecordEndTurn::take(start.group_registration->record_id));
    auto released = co_await rt::run_blocking(std::move(release));
    // Ends the turn right after the release, so a waiting close need not wait for the logging and
    // state change below.
    turn.reset();
    const std::uint32_t leader = start.group_registration->child.pid;
    // The outer result is the blocking call's, the inner one the release's. On either failure, or
    // with descendants still running, the group state is left as it is.
    if (!released.has_value() || !released->has_value()) {
      QZ_LOG_WARN(kTerminalLogTarget, "[pty] Failed to release naturally exited terminal group {}: {}", leader,
                  released.has_value() ? released->error().display() : released.error().display());
    } else if (**released == agents::OwnershipReleaseOutcome::kStillRunning) {
      QZ_LOG_DEBUG(kTerminalLogTarget,
                   "[pty] Terminal leader {} exited with descendants still running; ownership retained", leader);
    } else {
      std::uint8_t live = static_cast<std::uint8_t>(GroupState::kLive);
      // Changes the state only from live to released, 0 to 2. If a close claimed the group after
      // the turn ended, the 1 it stored stays. `live` is not const because a failed exchange
      // writes the found value into it.
      start.group_state->compare_exchange_strong(live, static_cast<std::uint8_t>(GroupState::kReleased));
    }
  }

  // The state is read again, since a close may have changed it. While an owned group is
  // unreleased, no closed event is sent from here; a terminal without a registration goes on to
  // the dev server branch.
  if (start.group_registration && start.group_state->load() != static_cast<std::uint8_t>(GroupState::kReleased)) {
    QZ_LOG_DEBUG(kTerminalLogTarget, "[pty] Reader finished for {} while terminal group ownership remains active",
                 start.terminal_id);
  } else if (start.is_dev_server) {
    // A requested shutdown overrides what the read loop saw: "pty_eof" is then reported as
    // "shutdown_requested".
    if (start.shutdown_requested->load()) reason = "shutdown_requested";
    start.app.emit(kDevServerClosedEvent, DevServerClosed{start.terminal_id, start.session_id, reason});
  }
}

}  // namespace terminal_reader_detail

sync::JoinHandle<void> start_terminal_reader(const boost::asio::any_io_executor& executor, TerminalReaderStart start) {
  // The start data moves into shared state, and the coroutine takes its pointer by value, so
  // nothing refers to this function's locals after it returns.
  auto state = std::make_shared<terminal_reader_detail::ReaderState>(std::move(start));
  return rt::spawn(executor, terminal_reader_detail::run_reader(std::move(state)));
}

}  // namespace qz::terminal
