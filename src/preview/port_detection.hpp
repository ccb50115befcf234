#pragma once
// The port detection of one dev-server start: a detached task that runs the
// candidate sources side by side (ports announced in the terminal's output,
// ports its process tree listens on, the template's port, the common dev
// ports), probes every candidate until it answers HTTP, writes the first
// answer into the project's record ("detected") and emits dev-server-ready;
// or marks the record "failed" and emits dev-server-error at the deadline
// (at least 90 s, at most 180 s, otherwise 30 s after the latest output).
// A record removed meanwhile (a stop) ends it silently.
//
// A common port answers for whatever already listens there, perhaps another
// project's server: it wins only when its listener is in the dev server's
// process tree, once the terminal has closed (a server already running on
// the port it wanted), or at the 90 s mark when nothing else answered.
//
// Logs to quillarbor_lib::commands::preview.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/application_handle.hpp"
#include "preview/async_queue.hpp"
#include "preview/detection_settings.hpp"
#include "preview/preview_state.hpp"

namespace qz::preview {

// The deadline measured from the start: the minimum while no output came,
// else 30 s after the latest output, kept between the minimum and the hard one.
[[nodiscard]] milliseconds detection_deadline(std::uint64_t last_output_ms, const DetectionSettings& settings);

struct CommonPortPass {
  std::vector<std::uint16_t> ports;
  std::set<std::uint16_t> left_out;
  std::string_view label;  // "common-port scan" or "occupied-port reconnect"
};
// While the terminal runs: the common ports less the occupied ones; once it
// closed: the occupied ports ascending, then the template port.
[[nodiscard]] CommonPortPass common_port_candidates(const std::vector<std::uint16_t>& common_ports,
                                                    bool terminal_closed, const std::set<std::uint16_t>& occupied,
                                                    std::optional<std::uint16_t> expected_port);

// Splits output chunks into lines, a line cut between two chunks joined
// again. The unfinished tail is also offered when it cannot be a cut port
// number (it ends in something other than a digit), so a prompt-like last
// line counts without its line feed.
class OutputLines {
 public:
  // The lines to read now, each without its line break (one CR before LF dropped).
  std::vector<std::string> feed(std::string_view chunk);

 private:
  std::string partial_;
};

using ProcessTreePorts = std::function<std::vector<std::uint16_t>(std::uint32_t root_pid)>;

// Whether a dev server's terminal has closed, watched from before it starts
// so a command that fails at once is not missed.
struct TerminalCloseWatch {
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  shell::EventSubscription subscription;
};
[[nodiscard]] TerminalCloseWatch watch_terminal_close(const shell::ApplicationHandle& app,
                                                      const std::string& terminal_id);

struct PortDetectionRequest {
  shell::ApplicationHandle app;
  std::string project_path;
  std::string terminal_id;
  std::optional<std::uint16_t> expected_port;
  std::optional<std::uint32_t> child_pid;
  std::shared_ptr<DevServerTable> dev_servers;
  // The terminal's output, fed by `output_listener`, which the task owns and drops when it ends.
  std::shared_ptr<AsyncQueue<std::string>> output;
  shell::EventSubscription output_listener;
  // The terminal's close; watched from the task's start when its subscription is empty.
  TerminalCloseWatch close_watch{};
  DetectionSettings settings{};
  ProcessTreePorts tree_ports{};  // the /proc reading when empty
};

boost::asio::awaitable<void> run_port_detection(PortDetectionRequest request);

}  // namespace qz::preview
