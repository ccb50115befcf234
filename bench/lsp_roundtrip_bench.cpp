// What language_service_request adds to a hover on a warm clangd document:
// the same hover asked of one clangd by a bare Content-Length client on its
// pipes, then through the command's body (workspace and document checks,
// the server's lifecycle lock, URI rewriting both ways). Prints p50 and p99
// of both and the difference of the medians.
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

#include "agents/claude_code/session/app_state.hpp"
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

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A bare client: clangd on two pipes, framed by hand.
class BareClient {
 public:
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
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    input_ = std::make_unique<FrameInput>(fd_reader(out_));
  }
  ~BareClient() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(in_);
    ::close(out_);
  }
  void send(const json::Value& message) { (void)write_message(in_, message); }
  // Reads until the answer to `id` (or, with id 0, a publishDiagnostics) arrives.
  json::Value wait_for(std::int64_t id) {
    for (;;) {
      auto message = read_message(*input_);
      if (!message) std::abort();
      const auto* method = message->find("method");
      if (id == 0 && method != nullptr && *method->as_string() == "textDocument/publishDiagnostics") return *message;
      const auto* got = message->find("id");
      if (method == nullptr && got != nullptr && got->as_i64() == id) return *message;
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

Percentiles bare_round_trips(const std::string& clangd, const std::filesystem::path& root, int rounds) {
  BareClient client(clangd, root);
  const std::string root_uri = *directory_file_uri(root);
  const std::string uri = *document_file_uri(root / "main.c");
  client.send(json::Object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                           {"params", initialize_params(root_uri, root)}});
  client.wait_for(1);
  client.send(json::Object{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Object{}}});
  client.send(json::Object{
      {"jsonrpc", "2.0"},
      {"method", "textDocument/didOpen"},
      {"params", json::Object{{"textDocument",
                               json::Object{{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", kSource}}}}}});
  client.wait_for(0);
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const std::int64_t id = 100 + i;
    const auto started = Clock::now();
    client.send(json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/hover"},
                             {"params", hover_params(uri)}});
    client.wait_for(id);
    samples.push_back(elapsed_ms(started));
  }
  return percentiles(std::move(samples));
}

Percentiles command_round_trips(const std::filesystem::path& root, int rounds) {
  auto runtime = rt::Runtime::start(4);
  agents::AppState state;
  agents::LiveSessionRecord record;
  record.project_path = root.string();
  state.live_sessions.lock()->insert_or_assign("bench", std::move(record));
  LanguageServiceManager manager;
  std::atomic<bool> warm{false};
  LanguageServiceSinks sinks;
  sinks.diagnostics = [&](const LanguageServiceDiagnostics&) { warm = true; };
  auto opened = qz::testing::block_on(
      runtime->executor(), open_document(state, manager, sinks, DocumentOpenRequest{"bench", "main.c", "c", 1, kSource}));
  if (!opened || opened->state != LanguageServiceState::kRunning) std::abort();
  while (!warm) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  json::Value position = json::Object{{"position", json::Object{{"line", 2}, {"character", 35}}}};
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    SemanticRequest request{"bench", "main.c", "c", "hover", "textDocument/hover", position};
    const auto started = Clock::now();
    auto answered = qz::testing::block_on(runtime->executor(), forward_language_request(state, manager, sinks, request));
    if (!answered) std::abort();
    samples.push_back(elapsed_ms(started));
  }
  qz::testing::block_on(runtime->executor(), manager.shutdown_all());
  runtime->shutdown();
  return percentiles(std::move(samples));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  auto clangd = platform::find_on_search_path("clangd", platform::augmented_path());
  if (!clangd) {
    std::puts("clangd is not on PATH; nothing to measure");
    return 0;
  }
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string()};
  qz::testing::ScopedEnv home{"QUILLARBOR_HOME", (dir.path() / "home").string()};
  const auto root = std::filesystem::canonical(dir.path());
  qz::testing::write_text_file(root / "main.c", kSource);
  const auto bare = bare_round_trips(clangd->string(), root, rounds);
  const auto command = command_round_trips(root, rounds);
  std::printf("hover on a warm clangd document, %d rounds\n", rounds);
  std::printf("  bare Content-Length client    p50 %.3f ms  p99 %.3f ms\n", bare.p50_ms, bare.p99_ms);
  std::printf("  language_service_request      p50 %.3f ms  p99 %.3f ms\n", command.p50_ms, command.p99_ms);
  std::printf("  added at p50                  %.3f ms (budget 0.5 ms)\n", command.p50_ms - bare.p50_ms);
  return 0;
}
