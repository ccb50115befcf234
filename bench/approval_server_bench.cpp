// The tool-approval hook server over loopback HTTP.
//
// Hook round trip: a kept-alive connection posts a realistic 2 KB PreToolUse
// payload for a read-only tool with a valid session token, the policy allows
// it at once, the client reads the reply. The median and 99th percentile per
// decision with 1 client, and the decisions per second with 32 clients at
// once (items_per_second).
//
// Parked approvals: 1,000 hook calls that wait for the user, each on its own
// connection; the resident memory the server holds per waiting call.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client_latencies.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/app_state.hpp"
#include "support/temporary_main_database.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace qz::approval_server;

// One percent of 500 samples is five calls, so the 99th percentile of a single client's run rests
// on its few slowest calls.
constexpr int kCallsPerClient = 500;

// Reports success for each request without opening anything, so the server gets the opener it is
// given in its options and the benchmark starts no outside program.
class NoOpener final : public qz::opener::Opener {
 public:
  qz::Result<void, qz::opener::OpenerError> open_url(std::string_view) override { return {}; }
  qz::Result<void, qz::opener::OpenerError> open_path(const std::filesystem::path&) override { return {}; }
  asio::awaitable<qz::Result<void, qz::opener::OpenerError>> reveal_path(std::filesystem::path) override {
    co_return qz::Result<void, qz::opener::OpenerError>{};
  }
};

// Counts the questions put to the user.
struct QuestionCounter {
  // Guards `questions`, which the server's emit callback raises while the benchmark waits on it.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t questions = 0;
  // Returns at once when the count has already been reached. There is no time limit, so a question
  // that never comes blocks the caller for good.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return questions >= count; });
  }
};

// A started server with one live session and a valid token for it. The emit callback holds `this`,
// so the object must stay where it was built; the mutex inside `counter` already rules out copying
// and moving.
class RunningServer {
 public:
  RunningServer() {
    auto app_state = std::make_shared<qz::agents::AppState>(qz::testing::temporary_main_database());
    app_.state().manage(app_state);
    (*app_state->live_sessions.lock())["s1"] = qz::agents::LiveSessionRecord{"/home/dev/project", {}, {}};
    ApprovalServerOptions options;
    options.decision.broker = std::make_shared<qz::agents::ApprovalBroker>();
    // Longer than the parked calls need to wait, so that none times out before the memory is read.
    options.decision.approval_wait = std::chrono::minutes(5);
    options.decision.emit = [this](const qz::shell::ApplicationHandle&, std::string_view event,
                                   const std::string&) -> qz::Result<void, std::string> {
      // Only approval requests count as questions; other events are accepted and dropped.
      if (event == kToolApprovalRequestEvent) {
        std::lock_guard lock(counter.mutex);
        ++counter.questions;
        counter.changed.notify_all();
      }
      return {};
    };
    options.opener = std::make_shared<NoOpener>();
    // The broker is kept before the options are moved away, because the token below must come from
    // the same broker that the server consults.
    broker_ = options.decision.broker;
    auto started = ApprovalServer::start(app_, std::move(options));
    if (!started.has_value()) std::abort();
    server_ = std::move(*started);
    // The id "s1" is the same as the live session's key above and as `brindle_session_id` in the
    // payload, so all three have to change together.
    token_ = *broker_->issue_session_token("s1");
  }
  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  [[nodiscard]] const std::string& token() const { return token_; }

  // Declared before the server, so it is destroyed after it and the callback cannot outlive the
  // counter it writes to.
  QuestionCounter counter;

 private:
  qz::shell::ApplicationHandle app_;
  std::shared_ptr<qz::agents::ApprovalBroker> broker_;
  std::unique_ptr<ApprovalServer> server_;
  std::string token_;
};

// A PreToolUse payload as the hook script sends it, about 2 KB.
std::string pre_tool_use_payload(std::string_view tool) {
  std::string payload = R"({"brindle_session_id":"s1","session_id":"7f9c2b1e-4a8d-4e2f-9b3c-1d5e6f7a8b9c",)"
                        R"("transcript_path":"/home/dev/.claude/projects/-home-dev-project/7f9c2b1e.jsonl",)"
                        R"("cwd":"/home/dev/project","permission_mode":"default","hook_event_name":"PreToolUse",)"
                        R"("tool_name":")" +
                        std::string(tool) +
                        R"(","tool_input":{"file_path":"/home/dev/project/src/components/settings/panel.tsx",)"
                        R"("offset":120,"limit":400,"description":")";
  const std::string closing = R"("},"tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV"})";
  // The phrase is 65 bytes and is added only while the total stays below 2048, so the payload ends
  // up between 1983 and 2047 bytes. It holds nothing that JSON would need to escape.
  const std::string words = "Read the settings panel to see how the approval toggle is wired. ";
  while (payload.size() + closing.size() + words.size() < 2048) payload += words;
  return payload + closing;
}

std::string hook_request(std::uint16_t port, const std::string& token, const std::string& payload) {
  // HTTP/1.1 keeps the connection open by default, so the same text can be sent repeatedly without
  // a Connection header. Content-Length must be the payload's exact byte count, or the server
  // would misplace the start of the next request.
  return "POST /tool-approval HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

std::vector<double> run_client(std::uint16_t port, const std::string& token, int calls) {
  return qz::bench::time_kept_alive_calls(
      port, hook_request(port, token, pre_tool_use_payload("Read")), calls, [](const auto& response) {
        // Status 200 alone is not enough, since the decision is in the body: the quoted word
        // "allow" must be there for the call to count as good.
        return response.result_int() == 200 && response.body().find(R"("allow")") != std::string::npos;
      });
}

void BM_ApprovalHookReadOnlyAllow(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  RunningServer server;
  // The clients share one server, and the lambda only reads its port and token, so it can run for
  // several clients at once.
  qz::bench::report_client_latencies(state, clients, [&] {
    return run_client(server.port(), server.token(), kCallsPerClient);
  });
}
BENCHMARK(BM_ApprovalHookReadOnlyAllow)->Arg(1)->Arg(32)->ArgName("clients")->UseRealTime()->Unit(benchmark::kMillisecond);

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  // The first two fields of statm are the total and the resident size in pages; the first is read
  // only to reach the second. With 4096-byte pages, 5000 resident pages give 20,480,000 bytes.
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Room for both ends of every parked connection in this one process.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // Raises the soft limit to the hard one, which needs no privilege. 1000 parked calls take at
    // least 2000 descriptors here, one for each end.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void BM_ApprovalParkedMemory(benchmark::State& state) {
  constexpr std::size_t kParked = 1000;
  raise_open_file_limit();
  for (auto _ : state) {
    RunningServer server;
    // Never run: the sockets below use only blocking calls, which need the context just to be
    // created.
    asio::io_context io;
    // The tool here is Bash and not Read, because the call must raise a question for the user
    // instead of being allowed at once.
    const std::string request = hook_request(server.port(), server.token(), pre_tool_use_payload("Bash"));
    // The clients' sockets first, so that only the server's share grows below.
    std::vector<asio::ip::tcp::socket> sockets;
    sockets.reserve(kParked);
    for (std::size_t i = 0; i < kParked; ++i) sockets.emplace_back(io);
    const long before = resident_bytes();
    for (auto& socket : sockets) {
      socket.connect({asio::ip::address_v4::loopback(), server.port()});
      // The reply is not read, so the call stays parked and its connection open until the sockets
      // are destroyed.
      asio::write(socket, asio::buffer(request));
    }
    // The second reading makes sense only once all 1000 calls have raised their question; before
    // that, some would still be on their way.
    server.counter.wait_for(kParked);
    const long after = resident_bytes();
    // The growth is shared out evenly: 20,480,000 bytes more for 1000 calls would be 20,480 bytes
    // each.
    state.counters["bytes_per_parked"] =
        static_cast<double>(after - before) / static_cast<double>(kParked);
  }
}
// Runs once, because a second pass could reuse heap pages left by the first and show less growth.
BENCHMARK(BM_ApprovalParkedMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
