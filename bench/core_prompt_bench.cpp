// send_message at a person's pace against a whole core: the real executable
// started as a child process in a sandbox of its own, a Claude Code session
// created through its shell bridge as the interface creates one (a git
// project, create_session with the shared workspace), and every prompt sent
// on one kept-alive bridge connection as the interface sends it
// (integrationCapability null, enrichment not skipped). The settings are a
// fresh install's: project context off, documentation on (the project has
// no documentation folder), recall off.
//
// The session's agent is a silent stand-in CLI found on the core's PATH as
// `claude`: it answers --version and otherwise copies what it reads from its
// standard input to a FIFO the benchmark watches, writing nothing back. The
// clock of a prompt stops when its line comes out of the agent's side of the
// pipe. Every prompt differs from the ones before it (a real user's do).
//
// BM_PacedPromptOnWholeCoreAgainstPipeFloor alternates rounds of prompts
// with rounds of the floor (the same line written straight into the standard
// input of the same kind of agent, until it has read it) at the same pace,
// and reports the medians and their ratio, the prompt's p99, and per prompt
// the CPU of all the core's threads and their voluntary and involuntary
// context switches (/proc/PID/task/*), with the 1-minute load before and
// after. A third round in turn calls `was_clean_shutdown` (answered on the
// bridge's thread, no work of its own) on the same connection at the same
// pace: what any call costs this core in this run, before its own work,
// a yardstick that moves with the machine as the prompt's figures do. A
// fourth sends the same prompts with skipContextEnrichment: the dispatch
// without its context sources, so that the difference is what enrichment
// (settings, the three contributions, composition) costs in this run. A
// fifth sends the same prompts to bench/plain_prompt_server, a one-thread
// libc server that writes each prompt's line to the same kind of agent and
// answers null with no checks: the CPU a prompt costs the least server that
// passes it on, which the host's load inflates as it inflates the core's.
// A sixth sends them to the same server taking the system steps of a prompt
// as well (epoll, the lifecycle lock file, the core's own read of the
// session's row on the core's own database, two liveness checks of the
// agent, and a look at the settings folder, the project and its
// documentation folder as the enrichment's change checks take): the least
// any server doing those steps spends (steps_cpu_us).

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_read_signal.hpp"
#include "child_core.hpp"
#include "client_latencies.hpp"
#include "core/json/parse.hpp"
#include "host_load.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// A loopback address where nothing listens: every outside service the core
// might call is pointed there.
constexpr const char* kNowhere = "http://127.0.0.1:9";

// The sandbox of the core: the stand-in `claude` at the head of PATH, a
// committed git project, and every outside address closed.
void prepare_sandbox(qz::bench::CoreSandbox& sandbox, const std::filesystem::path& agent_fifo) {
  const auto tools = sandbox.root / "tools";
  std::filesystem::create_directories(tools);
  const auto cli = tools / "claude";
  std::ofstream(cli) << "#!/bin/sh\n[ \"$1\" = --version ] && echo '2.1.207 (Claude Code)' && exit 0\nexec cat >"
                     << agent_fifo.string() << "\n";
  std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
  std::ofstream(sandbox.root / "home" / ".gitconfig")
      << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n";
  const std::string setup = "cd '" + sandbox.root.string() + "' && export HOME='" + (sandbox.root / "home").string() +
                            "' && git init -q project && cd project && echo '# Parser' > README.md && "
                            "git add README.md && git commit -qm initial";
  if (std::system(setup.c_str()) != 0) throw std::runtime_error("the project did not commit");
  for (auto& entry : sandbox.env) {
    if (entry.starts_with("PATH=")) entry = "PATH=" + tools.string() + ":/usr/local/bin:/usr/bin:/bin";
  }
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "QUILLARBOR_PROVIDER_API_BASE", "QUILLARBOR_MODEL_CATALOG_URL", "QUILLARBOR_NPM_REGISTRY",
                           "QUILLARBOR_RENDER_API_BASE", "QUILLARBOR_RELEASE_CONTENT_BASE_URL",
                           "QUILLARBOR_CLOUD_API_BASE", "QUILLARBOR_STUDIO_PORTAL"}) {
    sandbox.env.push_back(std::string(name) + "=" + kNowhere);
  }
  sandbox.env.emplace_back("NO_PROXY=127.0.0.1,localhost");
  sandbox.env.emplace_back("no_proxy=127.0.0.1,localhost");
}

// One kept-alive connection to the core's bridge.
class BridgeConnection {
 public:
  explicit BridgeConnection(const qz::bench::BridgeInfo& bridge) : bridge_(bridge), socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(bridge.port)});
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }
  [[nodiscard]] std::string request(const std::string& command, const std::string& body) const {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_.port) +
           "\r\nAuthorization: Bearer " + bridge_.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  void write(const std::string& request) { asio::write(socket_, asio::buffer(request)); }
  // The body of the next answer; nothing when it was not a 200.
  std::optional<std::string> read_answer() {
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    if (response.result_int() != 200) return std::nullopt;
    return std::move(response.body());
  }
  std::optional<std::string> call(const std::string& command, const std::string& body) {
    write(request(command, body));
    return read_answer();
  }

 private:
  qz::bench::BridgeInfo bridge_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// bench/plain_prompt_server, started with its agent copying into `signal`'s
// FIFO, and given `steps` (database, lock file, session id, folders) the
// system steps too; its port in a file named after `name`; stopped at the end.
class PlainPromptServer {
 public:
  PlainPromptServer(const qz::bench::CoreSandbox& sandbox, const std::string& name,
                    const qz::bench::AgentReadSignal& signal, const std::vector<std::string>& steps) {
    const auto port_file = sandbox.root / (name + "-server-port");
    std::vector<std::string> command{(qz::bench::bench_folder() / "plain_prompt_server").string(),
                                     port_file.string(), signal.path.string()};
    command.insert(command.end(), steps.begin(), steps.end());
    pid_ = qz::bench::start_child(sandbox, command);
    if (pid_ > 0) (void)qz::bench::wait_until([&] { return static_cast<bool>(std::ifstream(port_file) >> port_); });
  }
  ~PlainPromptServer() {
    if (pid_ > 0) qz::bench::stop_child(pid_);
  }
  PlainPromptServer(const PlainPromptServer&) = delete;
  PlainPromptServer& operator=(const PlainPromptServer&) = delete;
  [[nodiscard]] qz::bench::BridgeInfo address() const { return {port_, ""}; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool started() const { return port_ != 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A yardstick server, its connection, and what its prompts cost; `name`
// prefixes its counters.
struct PlainRig {
  PlainRig(const qz::bench::CoreSandbox& sandbox, std::string name, const std::vector<std::string>& steps)
      : name(std::move(name)), server(sandbox, this->name, signal, steps) {
    if (server.started()) connection.emplace(server.address());
  }
  std::string name;
  qz::bench::AgentReadSignal signal;
  PlainPromptServer server;
  std::optional<BridgeConnection> connection;
  std::vector<double> reads;
  qz::bench::ProcessUsage spent;
};

// The n-th prompt: the same words with its own number, so that no two match.
std::string prompt_text(int n) {
  return "Please refactor the parser and keep the tests green, step " + std::to_string(n) + ".";
}

void BM_PacedPromptOnWholeCoreAgainstPipeFloor(benchmark::State& state) {
  constexpr int kRounds = 30;
  constexpr int kPromptsPerRound = 20;
  constexpr int kWarmUpPrompts = 40;
  const auto spacing = std::chrono::microseconds(state.range(0));
  qz::bench::AgentReadSignal signal;
  qz::bench::ChildCore core("qz-core-prompt-bench",
                            [&](qz::bench::CoreSandbox& sandbox) { prepare_sandbox(sandbox, signal.path); });
  if (!core.started()) {
    state.SkipWithError("the core did not start");
    return;
  }
  BridgeConnection bridge(core.bridge());
  const std::string project = (core.sandbox().root / "project").string();
  const auto created = bridge.call("create_session", R"({"projectPath":")" + project +
                                                         R"(","name":"Bench","agentId":"claude_code","isolation":"shared"})");
  std::string session_id;
  if (created) {
    if (auto session = qz::json::parse(*created); session.has_value() && session->find("id") != nullptr) {
      if (const auto* id = session->find("id")->as_string()) session_id = *id;
    }
  }
  if (session_id.empty()) {
    state.SkipWithError("create_session was refused");
    return;
  }

  int sent = 0;
  bool ok = true;
  // One prompt: the microseconds until the agent read its line; its answer
  // must be null.
  const auto prompt = [&](bool skip_enrichment = false) {
    const std::string text = prompt_text(sent++);
    const std::string request = bridge.request(
        "send_message", R"({"sessionId":")" + session_id + R"(","prompt":")" + text +
                            R"(","integrationCapability":null,"skipContextEnrichment":)" +
                            (skip_enrichment ? "true" : "false") + "}");
    const auto start = std::chrono::steady_clock::now();
    bridge.write(request);
    const bool read = signal.wait_for_line(text);
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const auto answer = bridge.read_answer();
    ok = ok && read && answer == "null";
    return micros;
  };
  const auto paced = [&](auto&& one) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kPromptsPerRound && ok; ++i) {
      next += spacing;
      one();
      std::this_thread::sleep_until(next);
    }
  };
  for (int i = 0; i < kWarmUpPrompts && ok; ++i) (void)prompt();

  // The two yardsticks: the plain server, and the plain server with the
  // system steps on this core's own database and lock file.
  PlainRig plain(core.sandbox(), "plain", {});
  const auto& root = core.sandbox().root;
  PlainRig steps(core.sandbox(), "steps",
                 {(root / "data" / "quillarbor.db").string(),
                  (root / "home" / ".quillarbor" / "worktree-lifecycle.lock").string(), session_id,
                  (root / "data").string(), project, (root / "project" / "docs").string()});
  if (!plain.connection || !steps.connection) {
    state.SkipWithError("a plain prompt server did not start");
    return;
  }
  // One prompt to a yardstick server, timed as prompt() times the core's.
  const auto plain_prompt = [&](PlainRig& rig) {
    const std::string text = prompt_text(sent++);
    const std::string request = rig.connection->request(
        "send_message",
        R"({"sessionId":")" + session_id + R"(","prompt":")" + text + R"(","integrationCapability":null})");
    const auto start = std::chrono::steady_clock::now();
    rig.connection->write(request);
    const bool read = rig.signal.wait_for_line(text);
    rig.reads.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    ok = ok && read && rig.connection->read_answer() == "null";
  };
  for (PlainRig* rig : {&plain, &steps}) {
    for (int i = 0; i < kWarmUpPrompts && ok; ++i) plain_prompt(*rig);
    rig->reads.clear();
  }

  qz::bench::AgentReadSignal floor_signal;
  qz::bench::PipeFloorAgent floor_agent(floor_signal, qz::bench::claude_user_line(prompt_text(1000)));
  std::vector<double> ours;
  std::vector<double> floor;
  qz::bench::ProcessUsage spent;
  qz::bench::ProcessUsage no_op_spent;
  qz::bench::ProcessUsage bare_spent;
  std::vector<double> bare;
  std::vector<double> no_op;
  const std::string no_op_request = bridge.request("was_clean_shutdown", "{}");
  double floor_spent = 0;
  const auto counted = [&](qz::bench::ProcessUsage& total, auto&& round, pid_t pid) {
    const auto before = qz::bench::thread_usages(pid);
    round();
    const auto used = qz::bench::usage_between(before, qz::bench::thread_usages(pid));
    total.cpu_us += used.cpu_us;
    total.voluntary_switches += used.voluntary_switches;
    total.involuntary_switches += used.involuntary_switches;
  };
  const double load_before = qz::bench::one_minute_load();
  for (auto _ : state) {
    for (int round = 0; round < kRounds && ok; ++round) {
      counted(spent, [&] { paced([&] { ours.push_back(prompt()); }); }, core.pid());
      const double floor_before = floor_agent.cpu_us();
      paced([&] {
        const double micros = floor_agent.send();
        floor.push_back(micros);
        ok = ok && micros >= 0;
      });
      floor_spent += floor_agent.cpu_us() - floor_before;
      counted(no_op_spent, [&] {
        paced([&] {
          const auto start = std::chrono::steady_clock::now();
          bridge.write(no_op_request);
          ok = ok && bridge.read_answer().has_value();
          no_op.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        });
      }, core.pid());
      counted(bare_spent, [&] { paced([&] { bare.push_back(prompt(true)); }); }, core.pid());
      for (PlainRig* rig : {&plain, &steps}) {
        counted(rig->spent, [&] { paced([&] { plain_prompt(*rig); }); }, rig->server.pid());
      }
    }
  }
  const double load_after = qz::bench::one_minute_load();
  if (!ok) {
    state.SkipWithError("a prompt was refused or a line never reached the agent");
    return;
  }
  const double prompts = static_cast<double>(std::max<std::size_t>(ours.size(), 1));
  const double ours_p50 = qz::bench::percentile(ours, 0.50);
  const double floor_p50 = qz::bench::percentile(floor, 0.50);
  state.counters["read_p50_us"] = ours_p50;
  state.counters["read_p99_us"] = qz::bench::percentile(ours, 0.99);
  state.counters["floor_p50_us"] = floor_p50;
  state.counters["floor_p99_us"] = qz::bench::percentile(floor, 0.99);
  state.counters["ratio_p50"] = floor_p50 > 0 ? ours_p50 / floor_p50 : 0;
  state.counters["core_cpu_us"] = spent.cpu_us / prompts;
  state.counters["core_voluntary"] = spent.voluntary_switches / prompts;
  state.counters["core_involuntary"] = spent.involuntary_switches / prompts;
  state.counters["floor_agent_cpu_us"] = floor_spent / static_cast<double>(std::max<std::size_t>(floor.size(), 1));
  const double no_op_calls = static_cast<double>(std::max<std::size_t>(no_op.size(), 1));
  state.counters["noop_p50_us"] = qz::bench::percentile(no_op, 0.50);
  state.counters["noop_cpu_us"] = no_op_spent.cpu_us / no_op_calls;
  state.counters["noop_voluntary"] = no_op_spent.voluntary_switches / no_op_calls;
  const double bare_prompts = static_cast<double>(std::max<std::size_t>(bare.size(), 1));
  state.counters["unenriched_p50_us"] = qz::bench::percentile(bare, 0.50);
  state.counters["unenriched_cpu_us"] = bare_spent.cpu_us / bare_prompts;
  for (PlainRig* rig : {&plain, &steps}) {
    const double cpu = rig->spent.cpu_us / static_cast<double>(std::max<std::size_t>(rig->reads.size(), 1));
    state.counters[rig->name + "_p50_us"] = qz::bench::percentile(rig->reads, 0.50);
    state.counters[rig->name + "_cpu_us"] = cpu;
    state.counters["cpu_vs_" + rig->name] = cpu > 0 ? spent.cpu_us / prompts / cpu : 0;
  }
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_after;
}
BENCHMARK(BM_PacedPromptOnWholeCoreAgainstPipeFloor)
    ->Arg(3000)
    ->ArgName("spacing_us")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
