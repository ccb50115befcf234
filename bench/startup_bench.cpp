// Start-up time of the real executable: from starting the process to the
// shell bridge answering its first command (`was_clean_shutdown`, answered
// while the database is still being opened), on an existing database; and,
// as `ready_ms`, to the answer of a request that waits for the whole start.
// Every iteration is a new process (cold start of the application; the page
// cache is warm). Stopping the process is not timed.
//
// Measured side by side in one run: a bare loopback server (the yardstick:
// exec, bind, answer), the core on a small database, and the core on
// generated databases of about 100 MB and 1 GB (sessions, messages, API
// logs, git records, telemetry spans), so that start-up can be seen not to
// grow with the user's history; and on databases of 10 MB to 1 GB that the
// previous run changed, whose backup must be taken again, against the
// machine's own copy of the same file; and on data folders holding 15 and
// 10,000 closed sessions, whose whole start must not grow with the history.
//
// The executables are found next to the build's bench folder
// (<build>/src/quillarbor, <build>/bench/trivial_loopback_server) unless
// QZ_QUILLARBOR_EXE names the core. BM_StartupSideBySide alternates the
// trivial server and the core start by start (and another build of the core,
// an older one say, when QZ_QUILLARBOR_BASELINE_EXE names it), so that on a
// shared machine all see the same load.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_core.hpp"
#include "core/json/parse.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Wakes when a file is written or moved into a folder, so that the bench
// learns of a starting program's rendezvous file (the trivial server's port
// file, the core's shell-bridge.json) the moment it appears, the same way for
// both, without polling: a polling loop takes CPU time from the program it
// measures. Made before the program is started, so no change is missed; a
// folder that does not exist yet is looked at every few milliseconds instead.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Returns after the next change in the folder (or a few milliseconds).
  void wait() {
    pollfd ready{fd_, POLLIN, 0};
    (void)::poll(&ready, 1, watching_ ? 1000 : 2);
    alignas(inotify_event) char events[4096];
    while (::read(fd_, events, sizeof(events)) > 0) {
    }
  }

 private:
  int fd_ = -1;
  bool watching_ = false;
};

using qz::bench::bench_folder;
using qz::bench::BridgeInfo;
using qz::bench::exchange_with_bridge;
using qz::bench::core_executable;
using qz::bench::start_child;
using qz::bench::stop_child;

using qz::bench::CoreSandbox;
constexpr const char* kFolder = "qz-startup-bench";

// Reads shell-bridge.json whenever the data folder changes, until it names
// `pid`.
std::optional<BridgeInfo> wait_for_bridge(const CoreSandbox& sandbox, pid_t pid, FolderWatch& watch) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const auto path = sandbox.root / "data" / "shell-bridge.json";
  while (Clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = qz::json::parse(text.str());
    if (parsed.has_value() && parsed->find("pid") != nullptr && parsed->find("pid")->as_i64() == pid) {
      return BridgeInfo{static_cast<int>(*parsed->find("port")->as_u64()), *parsed->find("token")->as_string()};
    }
    watch.wait();
  }
  return std::nullopt;
}

// The interface's first question, answered while the database still opens.
bool call_was_clean_shutdown(const BridgeInfo& bridge) {
  return exchange_with_bridge(
      bridge, "POST /ipc/was_clean_shutdown HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2", "{}");
}

// The window list, answered only once the whole start is done.
bool call_window_list(const BridgeInfo& bridge) { return exchange_with_bridge(bridge, "GET /windows HTTP/1.1"); }

// The main database of `sandbox`, created with its schema, on a connection
// of its own; none when either fails.
std::optional<qz::storage::Connection> open_fresh_database(const CoreSandbox& sandbox) {
  std::filesystem::create_directories(sandbox.root / "data");
  const std::string path = (sandbox.root / "data" / "quillarbor.db").string();
  if (!qz::storage::open_main_database(path).has_value()) return std::nullopt;
  auto connection = qz::storage::Connection::open(path);
  if (!connection.has_value()) return std::nullopt;
  return std::move(*connection);
}

// Inserts `count` closed sessions "s0", "s1", ..., each created an hour
// before it closed, closed on days spread evenly over the last `span_days`
// days, the newest first (all of them now when `span_days` is 0).
std::string insert_closed_sessions(long count, long span_days = 0) {
  return fmt::format(R"sql(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {count}),
  dated(i, opened) AS (SELECT i, datetime('now', '-' || (i * {span} / {count}) || ' days', '-1 hours') FROM n)
INSERT INTO sessions (id, name, project_path, status, created_at, closed_at, agent_id)
  SELECT 's' || i, 'session ' || i, '/home/user/project' || (i % 20), 'closed',
         strftime('%Y-%m-%dT%H:%M:%SZ', opened), strftime('%Y-%m-%dT%H:%M:%SZ', opened, '+1 hours'), 'claude_code'
  FROM dated;
)sql",
                     fmt::arg("count", count), fmt::arg("span", span_days));
}

// Fills the main database of `sandbox` until it holds about `megabytes` MB.
// Rows are recent, so the start-up retention sweeps keep them.
bool generate_database(const CoreSandbox& sandbox, int megabytes) {
  auto connection = open_fresh_database(sandbox);
  if (!connection.has_value()) return false;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  // About 1.7 KB of rows per unit: one 1 KB message, one API log, one git
  // record and one telemetry span with their indexes.
  const long units = static_cast<long>(megabytes) * 610;
  const long sessions = std::max(10L, units / 50);
  std::string body(900, 'x');
  std::string sql = fmt::format(R"sql(
BEGIN;
{closed_sessions}WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {units})
INSERT INTO session_messages (id, session_id, role, content, timestamp)
  SELECT 'm' || i, 's' || (i % {sessions}), 'assistant', '{body}' || i, strftime('%Y-%m-%dT%H:%M:%SZ', 'now') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {units})
INSERT INTO api_logs (id, timestamp, provider, model, session_id, correlation_kind, correlation_id, feature,
                      input_tokens, output_tokens, cost_usd, success)
  SELECT 'a' || i, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'provider', 'model-' || (i % 7), 's' || (i % {sessions}),
         'session', 's' || (i % {sessions}), 'changelog_turn', 1000, 200, 0.01, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {units})
INSERT INTO git_operation_records (id, project_path, repository_path, operation, status, message, created_at)
  SELECT 'g' || i, '/home/user/project' || (i % 20), '/home/user/project' || (i % 20), 'commit', 'succeeded',
         'commit message ' || i, {now_ms} FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {units})
INSERT INTO monitor_telemetry_spans (trace_id, span_id, project_path, service_name, operation_name, started_at,
                                     finished_at, attributes_json, created_at)
  SELECT 't' || (i / 8), 'p' || i, '/home/user/project' || (i % 20), 'service', 'GET /items', {now_ms}, {now_ms},
         '{{"http.route":"/items/{{id}}"}}', {now_ms} FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)sql",
                                fmt::arg("closed_sessions", insert_closed_sessions(sessions)),
                                fmt::arg("sessions", sessions), fmt::arg("units", units), fmt::arg("body", body),
                                fmt::arg("now_ms", now_s * 1000));
  return connection->execute_batch(sql).has_value();
}

// Starts the executable until the database is as at any later launch: the
// first start brings the schema up to date and stamps the file current for
// this build (a write), the second backs up the stamped file. Later starts
// find nothing to migrate and nothing to back up.
bool prepare_core(const CoreSandbox& sandbox, const std::filesystem::path& executable) {
  for (int start = 0; start < 2; ++start) {
    FolderWatch watch(sandbox.root / "data");
    pid_t pid = start_child(sandbox, {executable.string()});
    auto warm = wait_for_bridge(sandbox, pid, watch);
    bool ok = pid > 0 && warm && call_was_clean_shutdown(*warm);
    if (pid > 0) stop_child(pid);
    if (!ok) return false;
  }
  return true;
}

// Seconds from exec to the first answer (`was_clean_shutdown`, given while
// the database is still being opened) and to a request that waits for the
// whole start (the window list: the database open, swept, the setup hook run).
struct CoreStart {
  double first_answer = 0;
  double ready = 0;
};

// One start of the core in `sandbox`; nullopt when it did not answer. The
// process is stopped afterwards (not timed).
std::optional<CoreStart> time_core_start(const CoreSandbox& sandbox, const std::filesystem::path& executable) {
  FolderWatch watch(sandbox.root / "data");
  auto started = Clock::now();
  pid_t pid = start_child(sandbox, {executable.string()});
  auto bridge = wait_for_bridge(sandbox, pid, watch);
  bool answered = bridge && call_was_clean_shutdown(*bridge);
  const auto first_answer = Clock::now();
  bool ready = answered && call_window_list(*bridge);
  const auto built = Clock::now();
  if (pid > 0) stop_child(pid);
  if (!answered || !ready) return std::nullopt;
  return CoreStart{std::chrono::duration<double>(first_answer - started).count(),
                   std::chrono::duration<double>(built - started).count()};
}

double median_ms(std::vector<double> seconds) {
  if (seconds.empty()) return 0.0;
  std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2), seconds.end());
  return seconds[seconds.size() / 2] * 1000.0;
}

// The iteration time is the first answer; the counter `ready_ms` the median
// time until the whole start is done.
void measure_core_starts(benchmark::State& state, const CoreSandbox& sandbox, const std::filesystem::path& executable) {
  std::vector<double> first_answer, ready;
  for (auto _ : state) {
    auto start = time_core_start(sandbox, executable);
    if (!start) {
      state.SkipWithError("no answer from the bridge");
      return;
    }
    state.SetIterationTime(start->first_answer);
    first_answer.push_back(start->first_answer);
    ready.push_back(start->ready);
  }
  state.counters["median_ms"] = median_ms(first_answer);
  state.counters["ready_ms"] = median_ms(ready);
}

std::filesystem::path trivial_server_executable() { return bench_folder() / "trivial_loopback_server"; }

// One start of the trivial server: seconds from exec to its answer.
std::optional<double> time_trivial_start(const std::filesystem::path& executable, const std::string& port_file) {
  std::filesystem::remove(port_file);
  const std::string exe = executable.string();
  FolderWatch watch(std::filesystem::path(port_file).parent_path());
  auto started = Clock::now();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(port_file.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  int port = 0;
  while (port == 0 && Clock::now() - started < std::chrono::seconds(5)) {
    std::ifstream in(port_file);
    if (!(in >> port)) port = 0;
    if (port == 0) watch.wait();
  }
  bool answered = port != 0 && call_was_clean_shutdown(BridgeInfo{port, ""});
  auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answered) return std::nullopt;
  return elapsed;
}

void BM_TrivialLoopbackServer(benchmark::State& state) {
  CoreSandbox sandbox(kFolder);
  const auto exe = trivial_server_executable();
  const std::string port_file = (sandbox.root / "port").string();
  std::vector<double> times;
  for (auto _ : state) {
    auto elapsed = time_trivial_start(exe, port_file);
    if (!elapsed) {
      state.SkipWithError("no answer from the trivial server");
      return;
    }
    state.SetIterationTime(*elapsed);
    times.push_back(*elapsed);
  }
  state.counters["median_ms"] = median_ms(times);
}
BENCHMARK(BM_TrivialLoopbackServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void measure_small_database(benchmark::State& state, const std::filesystem::path& executable) {
  CoreSandbox sandbox(kFolder);
  if (!prepare_core(sandbox, executable)) {
    state.SkipWithError("the executable did not come up");
    return;
  }
  measure_core_starts(state, sandbox, executable);
}

void BM_StartupToFirstCommand(benchmark::State& state) { measure_small_database(state, core_executable()); }
BENCHMARK(BM_StartupToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);


// The trivial server and the core on a small database (and, when
// QZ_QUILLARBOR_BASELINE_EXE names one, another build of the core in its own
// data folder) started in turn within every iteration, the order rotating, so
// that all see the same moment of a shared machine's load. The iteration time
// is the core's; the counters are the medians (ms) and the core's ratios.
void BM_StartupSideBySide(benchmark::State& state) {
  CoreSandbox core_sandbox(kFolder);
  CoreSandbox baseline_sandbox(kFolder);
  const auto core = core_executable();
  std::optional<std::filesystem::path> baseline;
  if (const char* path = std::getenv("QZ_QUILLARBOR_BASELINE_EXE"); path != nullptr && *path != '\0') baseline = path;
  const auto trivial = trivial_server_executable();
  const std::string port_file = (core_sandbox.root / "port").string();
  if (!prepare_core(core_sandbox, core) || (baseline && !prepare_core(baseline_sandbox, *baseline))) {
    state.SkipWithError("the executable did not come up");
    return;
  }
  std::vector<double> trivial_times, core_times, core_ready_times, baseline_times;
  std::size_t turn = 0;
  for (auto _ : state) {
    const int kinds = baseline ? 3 : 2;
    for (int step = 0; step < kinds; ++step) {
      const int kind = static_cast<int>((turn + static_cast<std::size_t>(step)) % static_cast<std::size_t>(kinds));
      if (kind == 0) {
        auto elapsed = time_trivial_start(trivial, port_file);
        if (!elapsed) return state.SkipWithError("the trivial server did not answer");
        trivial_times.push_back(*elapsed);
        continue;
      }
      auto start = time_core_start(kind == 1 ? core_sandbox : baseline_sandbox, kind == 1 ? core : *baseline);
      if (!start) return state.SkipWithError("the core did not answer");
      if (kind == 2) {
        baseline_times.push_back(start->first_answer);
        continue;
      }
      core_times.push_back(start->first_answer);
      core_ready_times.push_back(start->ready);
      state.SetIterationTime(start->first_answer);
    }
    ++turn;
  }
  const double trivial_ms = median_ms(trivial_times);
  const double core_ms = median_ms(core_times);
  state.counters["trivial_ms"] = trivial_ms;
  state.counters["core_ms"] = core_ms;
  state.counters["core_per_trivial"] = trivial_ms > 0 ? core_ms / trivial_ms : 0.0;
  state.counters["core_ready_ms"] = median_ms(core_ready_times);
  if (baseline) {
    const double baseline_ms = median_ms(baseline_times);
    state.counters["baseline_ms"] = baseline_ms;
    state.counters["baseline_per_trivial"] = trivial_ms > 0 ? baseline_ms / trivial_ms : 0.0;
  }
}
BENCHMARK(BM_StartupSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// The argument is the database size in MB.
// Generates a database of the benchmark's argument in MB in `sandbox` and
// brings the core up on it once; false (the benchmark skipped) when either
// fails.
bool prepare_large_database(benchmark::State& state, const CoreSandbox& sandbox,
                            const std::filesystem::path& executable) {
  if (!generate_database(sandbox, static_cast<int>(state.range(0)))) {
    state.SkipWithError("cannot generate the database");
    return false;
  }
  if (!prepare_core(sandbox, executable)) {
    state.SkipWithError("the executable did not come up");
    return false;
  }
  state.counters["db_MB"] = static_cast<double>(
      std::filesystem::file_size(sandbox.root / "data" / "quillarbor.db") / (1024 * 1024));
  return true;
}

void BM_StartupOnLargeDatabase(benchmark::State& state) {
  CoreSandbox sandbox(kFolder);
  const auto executable = core_executable();
  if (!prepare_large_database(state, sandbox, executable)) return;
  measure_core_starts(state, sandbox, executable);
}
BENCHMARK(BM_StartupOnLargeDatabase)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Fills the main database of `sandbox` with `count` closed sessions, as the
// history of a long use leaves them: dated over the last year, and nothing
// about them needs the start's attention.
bool store_closed_sessions(const CoreSandbox& sandbox, long count) {
  auto connection = open_fresh_database(sandbox);
  if (!connection.has_value()) return false;
  std::string sql = fmt::format(R"sql(
BEGIN;
{closed_sessions}COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)sql",
                                fmt::arg("closed_sessions", insert_closed_sessions(count, 365)));
  return connection->execute_batch(sql).has_value();
}

// A core executable and a data folder holding `count` closed sessions.
struct StoredSessionsCase {
  std::filesystem::path executable;
  long count = 0;
  std::unique_ptr<CoreSandbox> sandbox = std::make_unique<CoreSandbox>(kFolder);
  std::vector<double> first_answer, ready;
};

// The start on a data folder holding 15 closed sessions and on one holding
// 10,000, started in turn (and, when QZ_QUILLARBOR_BASELINE_EXE names
// another build, that build on folders of its own, in the same rotation), so
// that every case sees the same moment of a shared machine's load. The
// iteration time is the core's first answer on 10,000 sessions; the counters
// are medians (ms) and `ready_10000_per_15`, the growth of the whole start.
void BM_StartupWithStoredSessions(benchmark::State& state) {
  std::vector<std::filesystem::path> executables{core_executable()};
  if (const char* path = std::getenv("QZ_QUILLARBOR_BASELINE_EXE"); path != nullptr && *path != '\0') {
    executables.emplace_back(path);
  }
  std::vector<StoredSessionsCase> cases;
  for (const auto& executable : executables) {
    for (long count : {15L, 10000L}) {
      StoredSessionsCase one;
      one.executable = executable;
      one.count = count;
      cases.push_back(std::move(one));
    }
  }
  for (auto& one : cases) {
    if (!store_closed_sessions(*one.sandbox, one.count) || !prepare_core(*one.sandbox, one.executable)) {
      return state.SkipWithError("the stored sessions or the executable's first start failed");
    }
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t step = 0; step < cases.size(); ++step) {
      auto& one = cases[(turn + step) % cases.size()];
      auto start = time_core_start(*one.sandbox, one.executable);
      if (!start) return state.SkipWithError("the core did not answer");
      one.first_answer.push_back(start->first_answer);
      one.ready.push_back(start->ready);
      if (&one == &cases[1]) state.SetIterationTime(start->first_answer);
    }
    ++turn;
  }
  const auto report = [&](const StoredSessionsCase& small, const StoredSessionsCase& large, const std::string& who) {
    const double small_ready = median_ms(small.ready);
    const double large_ready = median_ms(large.ready);
    state.counters[who + "first_15_ms"] = median_ms(small.first_answer);
    state.counters[who + "first_10000_ms"] = median_ms(large.first_answer);
    state.counters[who + "ready_15_ms"] = small_ready;
    state.counters[who + "ready_10000_ms"] = large_ready;
    state.counters[who + "ready_10000_per_15"] = small_ready > 0 ? large_ready / small_ready : 0.0;
  };
  report(cases[0], cases[1], "");
  if (cases.size() == 4) report(cases[2], cases[3], "baseline_");
}
BENCHMARK(BM_StartupWithStoredSessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Seconds `cp --reflink=auto` takes to copy `file` (the floor of a start
// that must back up a changed database: the machine's own copy).
std::optional<double> time_plain_copy(const std::filesystem::path& file) {
  const std::string from = file.string();
  const std::string to = file.string() + ".cp";
  char cp[] = "/bin/cp";
  char reflink[] = "--reflink=auto";
  char* argv[] = {cp, reflink, const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
  const auto started = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, cp, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::filesystem::remove(to);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return elapsed;
}

// True when the backup beside `database` carries the database's size and
// modification time, as a backup taken of it as it is does.
bool backup_is_current(const std::filesystem::path& database) {
  struct stat db {};
  struct stat backup {};
  const auto backup_path = std::filesystem::path(database).replace_extension("db.backup");
  return ::stat(database.c_str(), &db) == 0 && ::stat(backup_path.c_str(), &backup) == 0 &&
         db.st_size == backup.st_size && db.st_mtim.tv_sec == backup.st_mtim.tv_sec &&
         db.st_mtim.tv_nsec == backup.st_mtim.tv_nsec;
}

// One row written to the database between two starts, as any day of use does.
bool change_database(const CoreSandbox& sandbox) {
  auto connection = qz::storage::Connection::open((sandbox.root / "data" / "quillarbor.db").string());
  return connection.has_value() &&
         connection->execute_batch("UPDATE sessions SET name = name || '.' WHERE id = 's0';").has_value();
}

// The start after a run that wrote to the database: its backup is taken
// again. Each iteration times a start on the unchanged database, then writes
// one row, copies the file with `cp --reflink=auto` (the floor) and times the
// start that must back it up. The iteration time is the changed start's
// first answer; the counters are medians (ms): `unchanged_ready_ms`,
// `ready_ms` (the changed start), `cp_ms`, and `extra_per_cp`, the changed
// start's extra time over the unchanged one in copies of the file.
void BM_StartupOnChangedDatabase(benchmark::State& state) {
  CoreSandbox sandbox(kFolder);
  const auto executable = core_executable();
  if (!prepare_large_database(state, sandbox, executable)) return;
  const auto database = sandbox.root / "data" / "quillarbor.db";
  std::vector<double> unchanged_ready, changed_first, changed_ready, copies;
  for (auto _ : state) {
    auto unchanged = time_core_start(sandbox, executable);
    if (!unchanged || !change_database(sandbox)) return state.SkipWithError("the unchanged start failed");
    auto copy = time_plain_copy(database);
    if (!copy) return state.SkipWithError("cp failed");
    auto changed = time_core_start(sandbox, executable);
    if (!changed) return state.SkipWithError("the changed start failed");
    // The run that took the backup has ended: its copy must be in place, or
    // the next start would pay for it and the figures would hide the cost.
    if (!backup_is_current(database)) return state.SkipWithError("the backup was not in place after the start");
    state.SetIterationTime(changed->first_answer);
    unchanged_ready.push_back(unchanged->ready);
    changed_first.push_back(changed->first_answer);
    changed_ready.push_back(changed->ready);
    copies.push_back(*copy);
  }
  const double unchanged_ms = median_ms(unchanged_ready);
  const double ready_ms = median_ms(changed_ready);
  const double cp_ms = median_ms(copies);
  state.counters["median_ms"] = median_ms(changed_first);
  state.counters["unchanged_ready_ms"] = unchanged_ms;
  state.counters["ready_ms"] = ready_ms;
  state.counters["cp_ms"] = cp_ms;
  state.counters["extra_per_cp"] = cp_ms > 0 ? (ready_ms - unchanged_ms) / cp_ms : 0.0;
}
BENCHMARK(BM_StartupOnChangedDatabase)
    ->Arg(10)
    ->Arg(100)
    ->Arg(200)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
