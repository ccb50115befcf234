/*
 * Exercises the steps that lead to a dev server's port: the deadline, the scan candidates, the
 * splitting of output into lines, the kernel's socket and process tables, and the HTTP probe. The
 * first four tests feed in literal values. The last two use real processes and sockets: one polls
 * for the listener of a forked shell's grandchild, the other probes a live LoopbackHttp and a port
 * whose listener is gone.
 */
#include "preview/port_detection.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "preview/loopback_http.hpp"
#include "preview/port_probe.hpp"
#include "preview/process_tree_ports.hpp"
#include "support/block_on.hpp"

namespace qz::preview {
namespace {

using namespace std::chrono_literals;

TEST(PortDetectionTest, DeadlineStretchesWithOutputBetweenTheBounds) {
  const DetectionSettings settings;
  // The deadline is the last output plus 30 s, held between 90 s and 180 s: 100'000 ms gives 130
  // s, 10'000 ms would give 40 s and is raised, 170'000 ms would give 200 s and is cut.
  struct Case {
    std::uint64_t last_output_ms;
    std::chrono::seconds deadline;
  } cases[] = {{0, 90s}, {10'000, 90s}, {100'000, 130s}, {170'000, 180s}, {400'000, 180s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_output_ms);
    EXPECT_EQ(detection_deadline(c.last_output_ms, settings), c.deadline);
  }
}

TEST(PortDetectionTest, CommonPassLeavesOccupiedPortsForTheReconnect) {
  const std::vector<std::uint16_t> common{5173, 3000, 8080};
  auto open = common_port_candidates(common, false, {3000}, 6006);
  EXPECT_EQ(open.ports, common);
  EXPECT_EQ(open.left_out, std::set<std::uint16_t>{3000});
  EXPECT_EQ(open.label, "common-port scan");

  // With the flag set the common list drops out: the occupied ports and the extra port are merged
  // in ascending order, and a port given as both appears once.
  auto closed = common_port_candidates(common, true, {5174, 3000}, 6006);
  EXPECT_EQ(closed.ports, (std::vector<std::uint16_t>{3000, 5174, 6006}));
  EXPECT_TRUE(closed.left_out.empty());
  EXPECT_EQ(closed.label, "occupied-port reconnect");
  EXPECT_EQ(common_port_candidates(common, true, {3000}, 3000).ports, std::vector<std::uint16_t>{3000});
}

// A line cut between two chunks is read once, whole; a tail that could be a
// cut port number waits for the rest.
TEST(PortDetectionTest, OutputLinesCarryTheUnfinishedLine) {
  OutputLines lines;
  EXPECT_EQ(lines.feed("one\r\n  Local:   http://local"), (std::vector<std::string>{"one", "  Local:   http://local"}));
  EXPECT_EQ(lines.feed("host:51"), std::vector<std::string>{});
  EXPECT_EQ(lines.feed("73/\nready? "),
            (std::vector<std::string>{"  Local:   http://localhost:5173/", "ready? "}));
  EXPECT_EQ(lines.feed("y\n"), std::vector<std::string>{"ready? y"});
}

TEST(ProcessTreePortsTest, ReadsListenRowsAndTheTree) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1435 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1 0\n"
      "   1: 00000000:0087 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 222 1 0\n"
      "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 333 1 0\n"
      "   3: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 444 1\n"
      "   4: broken\n";
  // Rows are keyed by inode, with the port in hex: 1435 is 5173 and 1F90 is 8080. Row 1 falls out
  // because 0087 is 135, below 1024, and row 2 because its state is 01, not 0A (listen).
  const auto sockets = listening_sockets_of(table);
  EXPECT_EQ(sockets.size(), 2U);
  EXPECT_EQ(sockets.at(111), 5173);
  EXPECT_EQ(sockets.at(444), 8080);

  EXPECT_EQ(parent_of_stat("42 (we ird) cmd) S 7 42 42 0"), 7U);
  EXPECT_FALSE(parent_of_stat("42 no parens").has_value());
  // A descendant listed before its parent joins in a later pass.
  const auto tree = process_tree_of(1, {{4, 3}, {3, 2}, {2, 1}, {9, 8}});
  EXPECT_EQ(tree, (std::unordered_set<std::uint32_t>{1, 2, 3, 4}));
}

// A grandchild's listener is the tree's; the test's own listener is not.
TEST(ProcessTreePortsTest, FindsAGrandchildsListenerThroughProc) {
  testing::LoopbackHttp unrelated;
  const pid_t shell = ::fork();
  // The child leads its own process group, so the kill of -shell also reaches python. The trailing
  // `true` keeps sh from replacing itself with python, which would make python a child.
  if (shell == 0) {
    ::setpgid(0, 0);
    ::execlp("sh", "sh", "-c",
             "python3 -c 'import socket,time; s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen(); "
             "print(s.getsockname()[1], flush=True); time.sleep(30)'; true",
             nullptr);
    ::_exit(127);
  }
  std::vector<std::uint16_t> ports;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ports.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    ports = listening_ports_of_process_tree(static_cast<std::uint32_t>(shell));
  }
  ::kill(-shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  // Checked after the kill, since a failed ASSERT returns at once and would leave python sleeping.
  ASSERT_EQ(ports.size(), 1U);
  EXPECT_NE(ports[0], unrelated.port());
  EXPECT_GE(ports[0], 1024);
}

TEST(PortProbeTest, AnyHttpAnswerCountsAndSilenceDoesNot) {
  auto runtime = rt::Runtime::start(2);
  std::uint16_t closed_port = 0;
  {
    testing::LoopbackHttp gone;
    closed_port = gone.port();
  }
  testing::LoopbackHttp server;
  EXPECT_TRUE(qz::testing::block_on(runtime->executor(), probe_port(server.port(), 2s)));
  EXPECT_GE(server.requests(), 1);
  EXPECT_FALSE(qz::testing::block_on(runtime->executor(), probe_port(closed_port, 2s)));
}

}  // namespace
}  // namespace qz::preview
