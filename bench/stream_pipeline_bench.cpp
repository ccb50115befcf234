// Agent output end to end: stream-json lines written into a pipe, paced 2 ms
// and 20 ms apart as a CLI writes them, through the product's path (the
// session's output task on the agents' pipe loops: the stream parser and the message router, the bridge's event sink and
// the event stream's writer) to SSE bytes read by a client on a loopback
// socket; the same for a Codex app-server's notification lines (the stdout
// reader, the notification worker, the bridge). Beside it, in the same run, the floor of that work: one
// thread that reads the pipe, parses each line and writes its SSE frame.
//
// The figure is CPU time per line of the path alone: the whole process's
// CPU time (kernel included) less what the pacing writer and the reading
// client spent, each measured on its own thread. With several sessions, each
// has its own pipe, path and writer; one client reads every session's events.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/claude_code/routing/stream_routing_task.hpp"
#include "agents/app_state.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_notification_worker.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/json/json.hpp"
#include "agents/rpc/pipe_io_threads.hpp"
#include "core/write_all.hpp"
#include "codex_corpus.hpp"
#include "stream_corpus.hpp"
#include "support/block_on.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/temporary_main_database.hpp"

namespace stream_pipeline_bench {
namespace {

using namespace qz::agents;
using namespace qz::agents::claude_code;
using namespace std::chrono_literals;

constexpr std::size_t kLinesPerSession = 400;

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// A corpus cycled to `count` lines, each with its line feed.
std::vector<std::string> paced_lines(const std::vector<std::string>& turn, std::size_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) lines.push_back(turn[i % turn.size()] + "\n");
  return lines;
}

// Writes every line into `fd`, `pace` apart on an absolute schedule, then
// closes it. Adds its own CPU time to `cpu`.
void write_paced(int fd, const std::vector<std::string>& lines, std::chrono::milliseconds pace,
                 std::atomic<double>& cpu) {
  const double start_cpu = thread_cpu_seconds();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (const auto& line : lines) {
    next.tv_nsec += static_cast<long>(std::chrono::nanoseconds(pace).count());
    while (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (!qz::write_all(fd, line)) break;
  }
  ::close(fd);
  cpu.fetch_add(thread_cpu_seconds() - start_cpu);
}

// A client that reads an SSE stream and counts its `data:` frames.
class SseClient {
 public:
  explicit SseClient(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  ~SseClient() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::size_t frames() const { return frames_.load(); }
  [[nodiscard]] double cpu() const { return cpu_.load(); }

  // Waits until no frame has arrived for a while after `expected_at_least`.
  void wait_quiet(std::size_t expected_at_least) const {
    std::size_t seen = frames();
    for (;;) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = frames();
      if (now >= expected_at_least && now == seen) return;
      seen = now;
    }
  }

 private:
  void read_all() {
    const double start_cpu = thread_cpu_seconds();
    std::string carry;
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) break;
      carry.append(chunk, static_cast<std::size_t>(got));
      std::size_t from = 0;
      std::size_t counted = 0;
      for (std::size_t end; (end = carry.find("\n\n", from)) != std::string::npos; from = end + 2) {
        if (carry.compare(from, 5, "data:") == 0) ++counted;
      }
      carry.erase(0, from);
      frames_.fetch_add(counted);
      cpu_.store(thread_cpu_seconds() - start_cpu);
    }
    cpu_.store(thread_cpu_seconds() - start_cpu);
  }

  int fd_;
  std::atomic<std::size_t> frames_{0};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

// Opens the bridge's event stream of the main window and reads its head.
int open_event_stream(std::uint16_t port, const std::string& token) {
  const int fd = connect_loopback(port);
  const std::string request = "GET /events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  if (!qz::write_all(fd, request)) std::abort();
  std::string head;
  char c = 0;
  while (!head.ends_with(": connected\n\n") && ::read(fd, &c, 1) == 1) head.push_back(c);
  return fd;
}

void report(benchmark::State& state, double process_cpu, double writers_cpu, double client_cpu, std::size_t lines,
            std::size_t frames) {
  const double path_cpu = process_cpu - writers_cpu - client_cpu;
  state.counters["cpu_us_per_line"] = path_cpu * 1e6 / static_cast<double>(lines);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["frames"] = static_cast<double>(frames);
}

// Reads one session's output from `fd` through the product's path until it ends.
using SessionReadPath = std::function<void(int fd, qz::shell::ApplicationHandle& app, const std::string& session_id)>;

// The product's path, one session per pipe.
void pipe_to_sse(benchmark::State& state, const std::vector<std::string>& turn, const SessionReadPath& read_path) {
  const auto pace = std::chrono::milliseconds(state.range(0));
  const auto sessions = static_cast<std::size_t>(state.range(1));
  const std::vector<std::string> lines = paced_lines(turn, kLinesPerSession);
  qz::shell::ApplicationHandle app;
  app.state().manage(std::make_shared<qz::agents::AppState>(qz::testing::temporary_main_database()));
  app.create_window("main");
  auto bridge = qz::testing::LoopThreadBridge::start(app, [](qz::shell::ShellCall, qz::shell::CallAnswer) {
    return false;
  });
  if (!bridge) std::abort();
  for (auto _ : state) {
    SseClient client(open_event_stream((*bridge)->port(), (*bridge)->token()));
    std::atomic<double> writers_cpu{0};
    const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < sessions; ++s) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
      const std::string session_id = "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e" + std::to_string(10 + s);
      threads.emplace_back([fd = fds[0], &read_path, &app, session_id] {
        read_path(fd, app, session_id);
        ::close(fd);
      });
      threads.emplace_back([fd = fds[1], &lines, pace, &writers_cpu] { write_paced(fd, lines, pace, writers_cpu); });
    }
    for (auto& thread : threads) thread.join();
    client.wait_quiet(1);
    const double process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    report(state, process_cpu, writers_cpu.load(), client.cpu(), lines.size() * sessions, client.frames());
  }
}

// A Claude Code session as a session that the orchestration does not manage
// is wired: its output task on the agents' pipe loops.
void BM_PipeToSse(benchmark::State& state) {
  pipe_to_sse(state, stream_corpus::captured_turn(), [](int fd, qz::shell::ApplicationHandle& app, const std::string& id) {
    qz::testing::block_on(qz::agents::rpc::next_pipe_io_executor(),
                          route_stream_output(qz::fs::UniqueFd(::dup(fd)), StreamParser(), MessageRouter(app, id)));
  });
}
BENCHMARK(BM_PipeToSse)->Args({2, 1})->Args({20, 1})->Args({2, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

// A Codex session: the app-server's lines through the stdout reader's task
// on the agents' pipe loops, the client and the notification worker.
void BM_CodexPipeToSse(benchmark::State& state) {
  pipe_to_sse(state, codex_corpus::recorded_mix(), [](int fd, qz::shell::ApplicationHandle& app, const std::string& id) {
    auto [sender, receiver] = make_stdin_line_channel();
    auto worker = qz::agents::codex::start_notification_worker(app, id,
                                                               std::make_shared<qz::agents::codex::CodexThreadState>());
    auto client = qz::agents::rpc::RpcClient::create(std::move(sender), std::move(worker), nullptr);
    qz::testing::block_on(qz::agents::rpc::next_pipe_io_executor(),
                          qz::agents::codex::read_codex_stdout(id, nullptr, qz::fs::UniqueFd(::dup(fd)), client));
  });
}
BENCHMARK(BM_CodexPipeToSse)->Args({2, 1})->Args({20, 1})->Args({2, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: per session one thread reads the pipe, parses each line into a
// value tree and writes it as an SSE frame to its loopback socket.
void relay(int pipe_fd, int socket_fd, const std::string& event_name) {
  qz::agents::rpc::LineReader reader(pipe_fd);
  std::string frame;
  while (auto line = reader.next_view()) {
    auto value = qz::json::parse(line->text);
    if (!value) continue;
    frame = "data: {\"event\":\"" + event_name + "\",\"payload\":";
    frame += qz::json::to_string(*value);
    frame += "}\n\n";
    if (!qz::write_all(socket_fd, frame)) return;
  }
}

void relay_floor(benchmark::State& state, const std::vector<std::string>& turn) {
  const auto pace = std::chrono::milliseconds(state.range(0));
  const auto sessions = static_cast<std::size_t>(state.range(1));
  const std::vector<std::string> lines = paced_lines(turn, kLinesPerSession);
  for (auto _ : state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    std::vector<int> server_ends;
    std::vector<std::unique_ptr<SseClient>> clients;
    for (std::size_t s = 0; s < sessions; ++s) {
      clients.push_back(std::make_unique<SseClient>(connect_loopback(ntohs(address.sin_port))));
      server_ends.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    std::atomic<double> writers_cpu{0};
    const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < sessions; ++s) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
      threads.emplace_back([fd = fds[0], socket_fd = server_ends[s]] {
        relay(fd, socket_fd, "claude-chat-relay");
        ::close(fd);
      });
      threads.emplace_back([fd = fds[1], &lines, pace, &writers_cpu] { write_paced(fd, lines, pace, writers_cpu); });
    }
    for (auto& thread : threads) thread.join();
    double clients_cpu = 0;
    std::size_t frames = 0;
    for (auto& client : clients) {
      client->wait_quiet(lines.size());
      clients_cpu += client->cpu();
      frames += client->frames();
    }
    const double process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    report(state, process_cpu, writers_cpu.load(), clients_cpu, lines.size() * sessions, frames);
    clients.clear();
    for (const int fd : server_ends) ::close(fd);
    ::close(listener);
  }
}
void BM_OneThreadRelayFloor(benchmark::State& state) { relay_floor(state, stream_corpus::captured_turn()); }
BENCHMARK(BM_OneThreadRelayFloor)
    ->Args({2, 1})
    ->Args({20, 1})
    ->Args({2, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CodexOneThreadRelayFloor(benchmark::State& state) { relay_floor(state, codex_corpus::recorded_mix()); }
BENCHMARK(BM_CodexOneThreadRelayFloor)
    ->Args({2, 1})
    ->Args({20, 1})
    ->Args({2, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace stream_pipeline_bench

BENCHMARK_MAIN();
