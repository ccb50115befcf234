/*
 * Runs several port finders side by side and settles on one port for a started dev server. The
 * finders share one Detection: they learn of ports and have them probed, and a probe that gets an
 * answer pushes a candidate into the shared queue. run_port_detection reads that queue through
 * next_event, weighs each candidate with is_own_listener and ends in finish_with_winner or
 * finish_with_failure. One cancellation token stops finders and probes; it is fired by the record
 * watch when the project's entry is gone, or by the main loop once it has decided.
 */
#include "preview/port_detection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>
#include <fmt/std.h>

#include <algorithm>
#include <atomic>

#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/cancellation_token.hpp"
#include "preview/dev_server_events.hpp"
#include "preview/port_patterns.hpp"
#include "preview/port_probe.hpp"
#include "preview/preview_log.hpp"
#include "preview/process_tree_ports.hpp"
#include "terminal/dev_server_events.hpp"

namespace qz::preview {
namespace port_detection_detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct PortCandidate {
  std::string url;
  std::uint16_t port = 0;
  std::string source;  // "output", "lsof", "expected", "range"
};

// Shared by the main loop and its detached tasks. Each holds a shared_ptr, so the object lives
// until the last of them has returned, which may be after the main loop.
struct Detection {
  shell::ApplicationHandle app;
  asio::any_io_executor executor;
  std::string project_path;
  std::string terminal_id;
  std::optional<std::uint16_t> expected_port;
  std::optional<std::uint32_t> child_pid;
  std::shared_ptr<DevServerTable> dev_servers;
  DetectionSettings settings;
  ProcessTreePorts tree_ports;

  // The deadlines and last_output_ms are measured from here, on a clock that does not jump when
  // the system time is set.
  Clock::time_point started_at = Clock::now();
  // Milliseconds from started_at to the latest output; 0 is reserved for no output yet.
  std::atomic<std::uint64_t> last_output_ms{0};
  // Ports the output reported as taken. scan_output_line fills it; scan_common_ports reads it to
  // skip them, or to try them once the terminal has closed.
  sync::Guarded<std::set<std::uint16_t>> occupied_ports;
  // run_port_detection replaces this with the close watch's flag before it spawns any task, so the
  // tasks see what the listener sets.
  std::shared_ptr<std::atomic<bool>> terminal_closed = std::make_shared<std::atomic<bool>>(false);
  sync::CancellationToken cancel;
  AsyncQueue<PortCandidate> candidates;

  [[nodiscard]] std::uint64_t elapsed_seconds() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_at).count());
  }
};

std::string optional_text(const auto& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void emit_progress(const Detection& detection, std::string_view stage, std::string message,
                   std::optional<std::uint16_t> port) {
  detection.app.emit(kDevServerProgressEvent, DevServerProgress{.project_path = detection.project_path,
                                                                .stage = std::string(stage),
                                                                .message = std::move(message),
                                                                .port = port});
}

// True when `cancel` fired before `wait` passed.
asio::awaitable<bool> cancelled_within(milliseconds wait, const sync::CancellationToken& cancel) {
  using namespace asio::experimental::awaitable_operators;
  if (cancel.is_cancelled()) co_return true;
  boost::system::error_code error;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  // When the token wins, the timer wait is cancelled; redirect_error puts that error into a
  // variable instead of throwing it.
  auto due = timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  auto stop = cancel.cancelled();
  auto first_of = std::move(due) || std::move(stop);
  co_await std::move(first_of);
  // Asks the token, not which wait ended first, so a cancel that coincides with the timer still
  // counts.
  co_return cancel.is_cancelled();
}

// Probes one port until it answers or the detection is cancelled; there is no limit on attempts.
// The waits follow probe_backoff and then repeat its last entry: with three entries the attempts
// use 0, 1, 2, 2, 2 and so on. The list must hold at least one entry, since it is indexed before
// any check.
asio::awaitable<void> probe_candidate_port(std::shared_ptr<Detection> detection, std::string source,
                                           std::uint16_t port) {
  const auto& backoff = detection->settings.probe_backoff;
  for (std::size_t attempt = 0;; attempt = std::min(attempt + 1, backoff.size() - 1)) {
    if (co_await cancelled_within(backoff[attempt], detection->cancel)) co_return;
    const bool answered = co_await probe_port(port, detection->settings.probe_time_limit);
    // The probe is not given the token, so a cancel during it is noticed only here, and a late
    // answer is dropped.
    if (detection->cancel.is_cancelled()) co_return;
    if (answered) {
      detection->candidates.push({fmt::format("http://localhost:{}", port), port, std::move(source)});
      co_return;
    }
  }
}

// Takes the executor stored in the detection, because scan_output_line is no coroutine and cannot
// ask for its own.
void start_probe(const std::shared_ptr<Detection>& detection, std::string source, std::uint16_t port) {
  rt::spawn_detached(detection->executor, probe_candidate_port(detection, std::move(source), port));
}

// Polls the table for the project's entry. Removing the entry is how a stop reaches this
// detection: the token fires and all the other tasks wind down.
asio::awaitable<void> watch_dev_server_entry(std::shared_ptr<Detection> detection) {
  while (!co_await cancelled_within(detection->settings.record_watch_interval, detection->cancel)) {
    bool present = false;
    {
      auto table = co_await detection->dev_servers->lock();
      present = table->contains(detection->project_path);
    }
    if (!present) {
      detection->cancel.cancel();
      co_return;
    }
  }
}

void scan_output_line(const std::shared_ptr<Detection>& detection, std::set<std::uint16_t>& seen,
                      const std::string& line) {
  // Recorded before the detection below, so that a port reported as taken is already known when
  // later lines name it.
  if (auto occupied = extract_occupied_port(line)) detection->occupied_ports.lock()->insert(*occupied);
  auto detected = detect_dev_server_port(line);
  if (!detected) return;
  // A server may print its URL many times, and OutputLines may offer an unfinished line again; the
  // set keeps this to one message and one probe per port.
  if (!seen.insert(detected->port).second) return;
  if (detection->occupied_ports.lock()->contains(detected->port)) return;
  emit_progress(*detection, "probing",
                fmt::format("Detected port {} in dev-server output, verifying\u2026", detected->port), detected->port);
  start_probe(detection, "output", detected->port);
}

asio::awaitable<void> scan_terminal_output(std::shared_ptr<Detection> detection,
                                           std::shared_ptr<AsyncQueue<std::string>> output) {
  using namespace asio::experimental::awaitable_operators;
  std::set<std::uint16_t> seen;
  OutputLines lines;
  while (!detection->cancel.is_cancelled()) {
    auto next = output->pop();
    auto stop = detection->cancel.cancelled();
    auto first_of = std::move(next) || std::move(stop);
    auto woken = co_await std::move(first_of);
    // Index 0 is the output queue; anything else means the token fired.
    if (woken.index() != 0) co_return;
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - detection->started_at).count();
    // Output within the first millisecond is stored as 1, because detection_deadline reads 0 as no
    // output at all.
    detection->last_output_ms.store(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 1)));
    for (const auto& line : lines.feed(std::get<0>(woken))) scan_output_line(detection, seen, line);
  }
}

// Needs child_pid to be set; run_port_detection spawns it only then. It lists the tree's ports
// again at each interval, because a server may open its port long after its process started.
asio::awaitable<void> scan_process_tree_ports(std::shared_ptr<Detection> detection) {
  std::set<std::uint16_t> announced;
  const std::uint32_t root = *detection->child_pid;
  while (!co_await cancelled_within(detection->settings.process_tree_interval, detection->cancel)) {
    // With the terminal closed, the process tree under this root is no longer followed.
    if (detection->terminal_closed->load()) co_return;
    // The function and the pid are copied into the closure, so the work on the blocking pool does
    // not depend on this coroutine's frame.
    auto list = [tree_ports = detection->tree_ports, root] { return tree_ports(root); };
    auto ports = co_await rt::run_blocking(std::move(list));
    // A listing that failed is passed over and tried again after the next interval; after a
    // cancel, the loop condition ends the task.
    if (!ports.has_value() || detection->cancel.is_cancelled()) continue;
    for (const auto port : *ports) {
      if (!announced.insert(port).second) continue;
      emit_progress(*detection, "lsof", fmt::format("Dev-server process is listening on port {}, verifying\u2026", port),
                    port);
      start_probe(detection, "lsof", port);
    }
  }
}

// Needs expected_port to be set. It awaits the probe directly, as there is nothing else for this
// task to do meanwhile.
asio::awaitable<void> probe_expected_port(std::shared_ptr<Detection> detection) {
  const std::uint16_t port = *detection->expected_port;
  emit_progress(*detection, "probing", fmt::format("Probing template-configured port {}\u2026", port), port);
  co_await probe_candidate_port(detection, "expected", port);
}

// Asks for a fresh list on every pass, since the occupied ports grow and the terminal may close. A
// port is probed once at most from here, its probe doing the retrying.
asio::awaitable<void> scan_common_ports(std::shared_ptr<Detection> detection) {
  std::set<std::uint16_t> probed;
  while (!co_await cancelled_within(detection->settings.common_port_interval, detection->cancel)) {
    // Copies the set, so the lock is not held while the ports are gone through.
    const auto occupied = *detection->occupied_ports.lock();
    const auto pass = common_port_candidates(detection->settings.common_ports, detection->terminal_closed->load(),
                                             occupied, detection->expected_port);
    for (const auto port : pass.ports) {
      // The order matters: a port left out as occupied must not enter `probed`, or the reconnect
      // pass after the terminal closes would skip it.
      if (pass.left_out.contains(port) || !probed.insert(port).second) continue;
      emit_progress(*detection, "range",
                    fmt::format("Probing common dev-server port {} ({})\u2026", port, pass.label), port);
      start_probe(detection, "range", port);
    }
  }
}

// A common port's answer is the dev server's own only when its listener is
// in the server's process tree, or when the terminal has closed (the
// reconnect to a server already running there).
asio::awaitable<bool> is_own_listener(const Detection& detection, const PortCandidate& candidate) {
  // Ports from the output, the process tree or the template are accepted without this proof.
  if (candidate.source != "range" || detection.terminal_closed->load()) co_return true;
  // Without a root pid nothing can be proved, so the candidate can only wait as the unproven one.
  if (!detection.child_pid) co_return false;
  auto list = [tree_ports = detection.tree_ports, root = *detection.child_pid] { return tree_ports(root); };
  auto ports = co_await rt::run_blocking(std::move(list));
  // A failed listing counts as no proof, not as an error.
  co_return ports.has_value() && std::ranges::find(*ports, candidate.port) != ports->end();
}

// Writes the port, URL and status into the record before emitting the ready event, so a handler
// that reads the table finds the port there.
asio::awaitable<void> finish_with_winner(const Detection& detection, const PortCandidate& winner) {
  bool present = false;
  {
    auto table = co_await detection.dev_servers->lock();
    present = table->contains(detection.project_path);
  }
  if (!present) {
    QZ_LOG_DEBUG(kPreviewLogTarget, "Project {} closed before emit; dropping winner", detection.project_path);
    co_return;
  }
  QZ_LOG_INFO(kPreviewLogTarget, "Dev server confirmed on port {} for {} (source={}, elapsed={}s)", winner.port,
              detection.project_path, winner.source, detection.elapsed_seconds());
  {
    // The lock was released for the logging, so the entry is looked up afresh; the earlier lookup
    // does not prove that it still exists.
    auto table = co_await detection.dev_servers->lock();
    if (auto found = table->find(detection.project_path); found != table->end()) {
      found->second.port = winner.port;
      found->second.url = winner.url;
      found->second.status = DevServerStatus::kDetected;
    }
  }
  detection.app.emit(kDevServerReadyEvent, DevServerReady{.port = winner.port,
                                                          .url = winner.url,
                                                          .terminal_id = detection.terminal_id,
                                                          .project_path = detection.project_path});
}

// Marks the record failed but leaves it in the table. A record already removed means the project
// was stopped, and then neither a warning nor an event goes out.
asio::awaitable<void> finish_with_failure(const Detection& detection) {
  bool present = false;
  {
    auto table = co_await detection.dev_servers->lock();
    present = table->contains(detection.project_path);
  }
  if (!present) co_return;
  QZ_LOG_WARN(kPreviewLogTarget, "Failed to detect dev server port for {} (terminal: {}, elapsed: {}s)",
              detection.project_path, detection.terminal_id, detection.elapsed_seconds());
  {
    auto table = co_await detection.dev_servers->lock();
    if (auto found = table->find(detection.project_path); found != table->end()) {
      found->second.status = DevServerStatus::kFailed;
    }
  }
  detection.app.emit(kDevServerErrorEvent,
                     DevServerError{.message = std::string(kDetectionFailedMessage), .project_path = detection.project_path});
}

// kDeadline only says that the `until` given to next_event has passed, which may come well before
// the detection's own deadline.
enum class Outcome : std::uint8_t { kCancelled, kCandidate, kDeadline };

// Waits for whichever comes first: the cancel, a candidate or the time `until`. The Outcome tells
// which, and the candidate is set only with kCandidate.
asio::awaitable<std::pair<Outcome, std::optional<PortCandidate>>> next_event(Detection& detection,
                                                                            Clock::time_point until) {
  using namespace asio::experimental::awaitable_operators;
  if (detection.cancel.is_cancelled()) co_return std::pair{Outcome::kCancelled, std::optional<PortCandidate>()};
  // A candidate already queued is taken without arming a timer, so it cannot lose to an `until`
  // that has just passed.
  if (auto ready = detection.candidates.try_pop()) co_return std::pair{Outcome::kCandidate, std::move(ready)};
  boost::system::error_code error;
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  auto stop = detection.cancel.cancelled();
  auto next = detection.candidates.pop();
  auto due = timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  auto first_of = std::move(stop) || std::move(next) || std::move(due);
  auto woken = co_await std::move(first_of);
  // The indexes follow the order of the operands: 0 stop, 1 candidate, 2 timer. A cancel overrides
  // the other two even when they woke the wait.
  if (woken.index() == 0 || detection.cancel.is_cancelled()) {
    co_return std::pair{Outcome::kCancelled, std::optional<PortCandidate>()};
  }
  if (woken.index() == 1) co_return std::pair{Outcome::kCandidate, std::optional(std::get<1>(std::move(woken)))};
  co_return std::pair{Outcome::kDeadline, std::optional<PortCandidate>()};
}

}  // namespace port_detection_detail

TerminalCloseWatch watch_terminal_close(const shell::ApplicationHandle& app, const std::string& terminal_id) {
  TerminalCloseWatch watch;
  // The handler holds the flag weakly, so it does not keep the flag alive and does nothing once
  // the last owner has gone.
  std::weak_ptr<std::atomic<bool>> weak = watch.closed;
  auto on_close = [weak, terminal_id](const std::string& payload) {
    auto closed = weak.lock();
    if (!closed) return;
    // Payloads that do not parse, are no object or lack a string id are ignored, as are closes of
    // other terminals.
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object()) return;
    const auto* id = parsed->find("terminalId");
    if (id == nullptr || id->as_string() == nullptr) return;
    if (*id->as_string() == terminal_id) closed->store(true);
  };
  watch.subscription = app.listen(std::string(terminal::kDevServerClosedEvent), std::move(on_close));
  return watch;
}

// With the limits 90 s and 180 s and 30 s after output: output at 40 s gives 70 s, raised to 90 s;
// at 100 s it gives 130 s; at 170 s it gives 200 s, cut to 180 s. The minimum must not exceed the
// hard deadline, as std::clamp requires.
milliseconds detection_deadline(std::uint64_t last_output_ms, const DetectionSettings& settings) {
  if (last_output_ms == 0) return settings.minimum_deadline;
  const auto after_output = milliseconds(static_cast<milliseconds::rep>(last_output_ms)) + settings.after_last_output;
  return std::clamp(after_output, settings.minimum_deadline, settings.hard_deadline);
}

CommonPortPass common_port_candidates(const std::vector<std::uint16_t>& common_ports, bool terminal_closed,
                                      const std::set<std::uint16_t>& occupied,
                                      std::optional<std::uint16_t> expected_port) {
  // The occupied ports are handed back in left_out, not removed from the list; the caller does the
  // skipping.
  if (!terminal_closed) return {common_ports, occupied, "common-port scan"};
  // Once the terminal has closed, a port reported as taken is the likeliest place of a server
  // already running. Occupied 3000 and 5173 with template port 4000 give 3000, 5173, 4000.
  std::vector<std::uint16_t> ports(occupied.begin(), occupied.end());
  if (expected_port && !occupied.contains(*expected_port)) ports.push_back(*expected_port);
  return {std::move(ports), {}, "occupied-port reconnect"};
}

// Keeps the unfinished tail in partial_ even when it also offers it, so the same text can come
// back later as part of a longer line; callers must bear repeats.
std::vector<std::string> OutputLines::feed(std::string_view chunk) {
  partial_.append(chunk);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    std::size_t stop = end;
    // The test against start keeps an empty line from looking at a character before its own
    // beginning.
    if (stop > start && partial_[stop - 1] == '\r') --stop;
    lines.emplace_back(partial_, start, stop - start);
    start = end + 1;
  }
  partial_.erase(0, start);
  // A chunk ending in "localhost:51" is held back, since "73/" may follow and 51 would be the
  // wrong port; "localhost:5173/" is offered at once.
  if (!partial_.empty() && !(partial_.back() >= '0' && partial_.back() <= '9')) lines.push_back(partial_);
  return lines;
}

boost::asio::awaitable<void> run_port_detection(PortDetectionRequest request) {
  using namespace port_detection_detail;
  auto detection = std::make_shared<Detection>();
  detection->app = request.app;
  detection->project_path = std::move(request.project_path);
  detection->terminal_id = std::move(request.terminal_id);
  detection->expected_port = request.expected_port;
  detection->child_pid = request.child_pid;
  detection->dev_servers = std::move(request.dev_servers);
  detection->settings = std::move(request.settings);
  detection->tree_ports =
      request.tree_ports ? std::move(request.tree_ports) : ProcessTreePorts(&listening_ports_of_process_tree);
  // Held in this frame so that output keeps flowing into the queue until the loop has ended.
  auto output_listener = std::move(request.output_listener);

  QZ_LOG_INFO(kPreviewLogTarget,
              "[preview] Port detection task started for {} (terminal: {}, expected_port: {}, child_pid: {})",
              detection->project_path, detection->terminal_id, optional_text(detection->expected_port),
              optional_text(detection->child_pid));
  // A watch the caller began before the start is kept, as a new one would miss a close that has
  // already happened.
  auto close_watch = request.close_watch.subscription.active()
                         ? std::move(request.close_watch)
                         : watch_terminal_close(detection->app, detection->terminal_id);
  detection->terminal_closed = close_watch.closed;
  const auto executor = co_await boost::asio::this_coro::executor;
  // Must be set before the tasks are spawned, because start_probe reads it.
  detection->executor = executor;
  rt::spawn_detached(executor, watch_dev_server_entry(detection));
  emit_progress(*detection, "scanning", "Scanning terminal output and ports for dev-server URL\u2026", std::nullopt);
  rt::spawn_detached(executor, scan_terminal_output(detection, std::move(request.output)));
  if (detection->child_pid) rt::spawn_detached(executor, scan_process_tree_ports(detection));
  if (detection->expected_port) rt::spawn_detached(executor, probe_expected_port(detection));
  rt::spawn_detached(executor, scan_common_ports(detection));

  // A common port that answered without proof that it is ours, kept for the 90 s mark.
  std::optional<PortCandidate> unproven;
  std::optional<PortCandidate> winner;
  while (!winner) {
    // Worked out anew each round, because output that arrived during the last wait may have moved
    // the deadline.
    const auto deadline = detection->started_at + detection_deadline(detection->last_output_ms.load(), detection->settings);
    const auto unproven_due = detection->started_at + detection->settings.minimum_deadline;
    // Tested before the deadline: with no output both fall due at the same moment, and the other
    // order would report failure although a port had answered.
    if (unproven && (Clock::now() >= unproven_due || detection->terminal_closed->load())) {
      winner = std::move(unproven);
      break;
    }
    if (Clock::now() >= deadline) break;
    // While a common port waits, the terminal's end is looked for at each record watch.
    const auto until = unproven ? std::min({deadline, unproven_due,
                                            Clock::now() + detection->settings.record_watch_interval})
                                : deadline;
    auto [outcome, candidate] = co_await next_event(*detection, until);
    if (outcome == Outcome::kCancelled) {
      QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] Detection cancelled for {}", detection->project_path);
      co_return;
    }
    // Not yet a failure: the next round computes the deadline again and decides whether time is
    // really up.
    if (outcome == Outcome::kDeadline) continue;
    // The first unproven common port is kept and later ones are dropped, while the loop goes on
    // looking for a candidate with a better claim.
    if (co_await is_own_listener(*detection, *candidate)) {
      winner = std::move(candidate);
    } else if (!unproven) {
      unproven = std::move(candidate);
    }
  }
  // Stops the finders and the probes still retrying. The final steps below do not look at the
  // token, only at whether the record is still there.
  detection->cancel.cancel();
  output_listener.reset();
  close_watch.subscription.reset();
  if (winner) {
    co_await finish_with_winner(*detection, *winner);
  } else {
    co_await finish_with_failure(*detection);
  }
}

}  // namespace qz::preview
