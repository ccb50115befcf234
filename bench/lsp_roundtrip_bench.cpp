// What language_service_request adds to a hover on a warm clangd document:
// the same hover asked of one clangd by a bare Content-Length client on its
// pipes and, of a second clangd, through the command's body (workspace and
// document checks, the server's lifecycle lock, URI rewriting both ways),
// the two taking turns round by round. Prints p50 and p99 of both and the
// difference of the medians.
//
//   lsp_roundtrip_bench [rounds]     (default 300; needs clangd on PATH)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/document_paths.hpp"
#include "language_services/language_service_flows.hpp"
#include "language_services/lsp_framing.hpp"
#include "language_services/server_start.hpp"
#include "platform/dirs/search_path.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

// Both sides work on the same small C file under one temporary root. BareSession does the protocol
// handshake itself through BareClient, while CommandSession registers a live session and opens the
// file through open_document. Each constructor returns only after diagnostics have arrived, so
// start-up and the first parse stay out of the samples. main then calls the two hover_ms methods
// in turn, each blocking until its answer is in, and reduces the samples with percentiles.
extern char** environ;

namespace {

using namespace qz;
using namespace qz::language_services;
using Clock = std::chrono::steady_clock;

constexpr const char* kSource =
    "#include <stdio.h>\n"
    "static int twice(int x) { return 2 * x; }\n"
    "int main(void) { printf(\"%d\\n\", twice(21)); return 0; }\n";

struct Percentiles {
  double p50_ms = 0;
  double p99_ms = 0;
};

// Takes the samples by value because it sorts them. They must not be empty, or size() - 1 would
// wrap; main ensures this by refusing fewer than one round.
Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // Picks an existing sample without interpolating, rounding the index down: with 300 samples p50
  // is index 149 (from 149.5) and p99 is index 296 (from 296.01).
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A bare client: clangd on two pipes, framed by hand.
class BareClient {
 public:
  // Child descriptors 0 and 1 become the read end of to_child and the write end of from_child;
  // stderr is discarded so clangd's log does not mix with the printed figures. Any failure to set
  // this up aborts.
  explicit BareClient(const std::string& clangd, const std::filesystem::path& cwd) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    char* argv[] = {const_cast<char*>(clangd.c_str()), nullptr};
    if (posix_spawn(&pid_, clangd.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    // The child has its own duplicates by now, so the parent closes its copies of the child's
    // ends. If it kept the write end of from_child, a clangd that exits would never show as end of
    // input and wait_for would block for good.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    input_ = std::make_unique<FrameInput>(fd_reader(out_));
  }
  // Ends clangd without the protocol's shutdown exchange; waitpid then reaps it so no zombie is
  // left.
  ~BareClient() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(in_);
    ::close(out_);
  }
  void send(const json::Value& message) { (void)write_message(in_, message); }
  // Reads until the answer to `id` (or, with id 0, a publishDiagnostics) arrives.
  json::Value wait_for(std::int64_t id) {
    // Messages that match none of the cases below, such as other notifications, are dropped and
    // reading goes on.
    for (;;) {
      auto message = read_message(*input_);
      if (!message) std::abort();
      const auto* method = message->find("method");
      // Id 0 is reserved as the marker for diagnostics, so no request may use it.
      if (id == 0 && method != nullptr && *method->as_string() == "textDocument/publishDiagnostics") return *message;
      const auto* got = message->find("id");
      // A response carries an id but no method. Testing for the missing method matters because the
      // server numbers its own requests, and one of those could equal the id awaited here.
      if (method == nullptr && got != nullptr && got->as_i64() == id) return *message;
      // The server may wait for this reply, so its id is echoed back unchanged with a null result.
      if (method != nullptr && got != nullptr) {  // a server request: answer null
        send(json::Object{{"jsonrpc", "2.0"}, {"id", *got}, {"result", nullptr}});
      }
    }
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::unique_ptr<FrameInput> input_;
};

json::Value hover_params(const std::string& uri) {
  return json::Object{{"textDocument", json::Object{{"uri", uri}}},
                      {"position", json::Object{{"line", 2}, {"character", 35}}}};
}

// The bare client with its document open and diagnosed.
class BareSession {
 public:
  BareSession(const std::string& clangd, const std::filesystem::path& root)
      : client_(clangd, root), uri_(*document_file_uri(root / "main.c")) {
    // The protocol fixes this order: nothing else may be sent until initialize is answered, and
    // initialized comes before the document is opened.
    client_.send(json::Object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                              {"params", initialize_params(*directory_file_uri(root), root)}});
    client_.wait_for(1);
    client_.send(json::Object{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Object{}}});
    client_.send(json::Object{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params", json::Object{{"textDocument", json::Object{{"uri", uri_}, {"languageId", "c"}, {"version", 1},
                                                              {"text", kSource}}}}}});
    client_.wait_for(0);
  }
  double hover_ms() {
    // Ids start at 100 and rise, so they never meet the 1 used for initialize, and an answer
    // belongs to exactly one hover.
    const std::int64_t id = next_id_++;
    const auto started = Clock::now();
    client_.send(json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/hover"},
                              {"params", hover_params(uri_)}});
    client_.wait_for(id);
    return elapsed_ms(started);
  }

 private:
  BareClient client_;
  std::string uri_;
  std::int64_t next_id_ = 100;
};

// The command's body over a live session whose document is open and diagnosed.
class CommandSession {
 public:
  explicit CommandSession(const std::filesystem::path& root) : runtime_(rt::Runtime::start(4)) {
    agents::LiveSessionRecord record;
    record.project_path = root.string();
    // The key "bench" is the session id that the open request and each hover request name.
    state_.live_sessions.lock()->insert_or_assign("bench", std::move(record));
    // Shared with the sink, which stays in sinks_ after the constructor has returned; atomic
    // because the sink may be called on another thread than the one polling it.
    auto warm = std::make_shared<std::atomic<bool>>(false);
    sinks_.diagnostics = [warm](const LanguageServiceDiagnostics&) { *warm = true; };
    auto opened = qz::testing::block_on(runtime_->executor(),
                                        open_document(state_.live_sessions, write_gate_, manager_,
                                                      sinks_, DocumentOpenRequest{"bench", "main.c", "c", 1, kSource}));
    if (!opened || opened->state != LanguageServiceState::kRunning) std::abort();
    while (!*warm) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The servers are shut down by a coroutine that needs the executor, so this has to come before
  // the runtime stops.
  ~CommandSession() {
    qz::testing::block_on(runtime_->executor(), manager_.shutdown_all());
    runtime_->shutdown();
  }
  double hover_ms() {
    json::Value position = json::Object{{"position", json::Object{{"line", 2}, {"character", 35}}}};
    SemanticRequest request{"bench", "main.c", "c", "hover", "textDocument/hover", std::move(position)};
    // The request is built before the clock starts; the time covers running the coroutine through
    // block_on until the answer is back.
    const auto started = Clock::now();
    auto answered = qz::testing::block_on(
        runtime_->executor(),
        forward_language_request(state_.live_sessions, write_gate_, manager_, sinks_, request));
    if (!answered) std::abort();
    return elapsed_ms(started);
  }

 private:
  std::unique_ptr<rt::Runtime> runtime_;
  // Declared before write_gate_, which is built from the database and lifecycle gate held in here;
  // members are initialized in declaration order.
  agents::AppState state_{qz::testing::temporary_main_database()};
  worktree::WorkspaceWriteGate write_gate_{*state_.database, state_.worktree_lifecycle_gate};
  LanguageServiceManager manager_;
  LanguageServiceSinks sinks_;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends in the usage message as
  // well.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: lsp_roundtrip_bench [rounds > 0]\n");
    return 2;
  }
  auto clangd = platform::find_on_search_path("clangd", platform::augmented_path());
  if (!clangd) {
    std::puts("clangd is not on PATH; nothing to measure");
    return 0;
  }
  qz::testing::ScopedTempDir dir;
  // Both variables point into the temporary folder and are set before CommandSession is built,
  // keeping its data away from the user's own.
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string()};
  qz::testing::ScopedEnv home{"QUILLARBOR_HOME", (dir.path() / "home").string()};
  // Resolves symbolic links, so both sessions start from the same real path when URIs are formed
  // and paths are checked.
  const auto root = std::filesystem::canonical(dir.path());
  qz::testing::write_text_file(root / "main.c", kSource);
  BareSession bare_session(clangd->string(), root);
  CommandSession command_session(root);
  // Alternated round by round, so that a change in the machine's load
  // between two separate runs does not show as a difference of the two.
  std::vector<double> bare_samples;
  std::vector<double> command_samples;
  for (int i = 0; i < rounds; ++i) {
    bare_samples.push_back(bare_session.hover_ms());
    command_samples.push_back(command_session.hover_ms());
  }
  const auto bare = percentiles(std::move(bare_samples));
  const auto command = percentiles(std::move(command_samples));
  std::printf("hover on a warm clangd document, %d rounds\n", rounds);
  std::printf("  bare Content-Length client    p50 %.3f ms  p99 %.3f ms\n", bare.p50_ms, bare.p99_ms);
  std::printf("  language_service_request      p50 %.3f ms  p99 %.3f ms\n", command.p50_ms, command.p99_ms);
  // The budget is printed for the reader and not enforced: the exit status is 0 whatever the
  // difference.
  std::printf("  added at p50                  %.3f ms (budget 0.5 ms)\n", command.p50_ms - bare.p50_ms);
  return 0;
}
