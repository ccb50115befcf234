// The commands' bodies against the fake language server: real child
// processes on a temporary workspace.

#include "language_services/language_service_flows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "language_services/language_service_fixture.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/scoped_temp_dir.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::language_services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LanguageServiceFlowsTest : public LanguageServiceFixture {};

// A second read end of a server's input, opened through its descriptor:
// what the server leaves unread stays there after it has been ended.
qz::fs::UniqueFd open_server_input(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
  return qz::fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// The methods of the whole frames waiting in `input`.
std::vector<std::string> unread_methods(const qz::fs::UniqueFd& input) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t n = 0; (n = ::read(input.get(), chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  std::vector<std::string> methods;
  constexpr std::string_view kLength = "Content-Length: ";
  for (std::size_t at = 0; bytes.compare(at, kLength.size(), kLength) == 0;) {
    const std::size_t body = bytes.find("\r\n\r\n", at);
    if (body == std::string::npos) break;
    const std::size_t length = std::stoul(bytes.substr(at + kLength.size(), body - at - kLength.size()));
    auto message = json::parse(std::string_view(bytes).substr(body + 4, length));
    if (message && message->find("method") != nullptr) methods.push_back(*message->find("method")->as_string());
    at = body + 4 + length;
  }
  return methods;
}

TEST_F(LanguageServiceFlowsTest, OpenPublishesDiagnosticsAndTheLastCloseStopsTheServer) {
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "deaf-after-shutdown"};
  // "shutdown" is answered at once, however long that takes on a busy machine.
  auto timings = fast_timings();
  timings.shutdown = std::chrono::seconds(60);
  make_manager(timings);
  auto opened = open(open_request("main.c", 3));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->state, LanguageServiceState::kRunning);
  EXPECT_EQ(opened->server_id, "fake");
  EXPECT_EQ(opened->workspace_path, workspace.string());
  EXPECT_THAT(sinks.status_texts(), ElementsAre("starting", "running"));

  ASSERT_TRUE(sinks.wait_until([&] { return !sinks.diagnostics().empty(); }));
  const auto published = sinks.diagnostics().front();
  EXPECT_EQ(published.uri, "quillarbor-file://s1/file/main.c");
  EXPECT_EQ(published.relative_path, "main.c");
  EXPECT_EQ(published.version, 3);
  EXPECT_EQ(published.language_id, "fakelang");
  auto stored = run(document_diagnostics(state.live_sessions, *manager, "s1", "main.c", "fakelang"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->session_id, "s1");
  EXPECT_EQ(json::to_string((*stored)->diagnostics.front()), R"({"message":"len 10","index":0})");

  // The server is ended right after "exit" is sent, so whether it reads it
  // first is a race: the fake reads nothing after answering "shutdown", and
  // what the client sent after that is read here from the server's input.
  const auto input = open_server_input(manager->live_client(key())->pid());
  ASSERT_TRUE(input.is_valid());
  auto closed = close("main.c");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->state, LanguageServiceState::kStopped);
  EXPECT_EQ(closed->message, kStoppedLastDocument);
  EXPECT_EQ(manager->server_count(), 0u);
  EXPECT_EQ(manager->lifecycle_lock_count(), 0u);
  EXPECT_THAT(received_methods(), ElementsAre("initialize", "initialized", "textDocument/didOpen",
                                              "textDocument/didClose", "shutdown"));
  EXPECT_THAT(unread_methods(input), ElementsAre("exit"));
  // Closing again finds no server, and leaves no lock behind.
  auto again = close("main.c");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, LanguageServiceState::kStopped);
  EXPECT_EQ(again->message, std::nullopt);
  EXPECT_EQ(manager->lifecycle_lock_count(), 0u);
}

TEST_F(LanguageServiceFlowsTest, AnOpenBelowVersionOneIsSentAndKeptAsVersionOne) {
  make_manager();
  ASSERT_TRUE(open(open_request("zero.c", 0)));
  ASSERT_TRUE(open(open_request("negative.c", -5)));
  ASSERT_TRUE(open(open_request("zero.c", 0)));
  ASSERT_TRUE(sinks.wait_until([&] { return received().size() == 5; }));
  std::vector<std::string> sent;
  for (const auto& message : received()) {
    const auto* params = message.find("params");
    const auto* document = params != nullptr && params->is_object() ? params->find("textDocument") : nullptr;
    if (document == nullptr) continue;
    sent.push_back(*message.find("method")->as_string() + " " + json::to_string(*document->find("version")));
  }
  // The second open of zero.c follows the stored 1.
  EXPECT_THAT(sent, ElementsAre("textDocument/didOpen 1", "textDocument/didOpen 1", "textDocument/didChange 2"));
}

TEST_F(LanguageServiceFlowsTest, ChangesNeverGoBackInVersionAndAnUnseenDocumentIsOpened) {
  make_manager();
  ASSERT_TRUE(run(change_document(state.live_sessions, write_gate, *manager,
                                  sinks.sinks(), open_request("main.c", 5))));
  ASSERT_TRUE(run(change_document(state.live_sessions, write_gate, *manager,
                                  sinks.sinks(), open_request("main.c", 2))));
  ASSERT_TRUE(run(change_document(state.live_sessions, write_gate, *manager,
                                  sinks.sinks(), open_request("main.c", 9))));
  ASSERT_TRUE(sinks.wait_until([&] { return received().size() == 5; }));
  std::vector<std::string> sent;
  for (const auto& message : received()) {
    const auto* method = message.find("method");
    if (*method->as_string() != "textDocument/didOpen" && *method->as_string() != "textDocument/didChange") continue;
    sent.push_back(*method->as_string() + " " +
                   json::to_string(*message.find("params")->find("textDocument")->find("version")));
  }
  EXPECT_THAT(sent, ElementsAre("textDocument/didOpen 5", "textDocument/didChange 6", "textDocument/didChange 9"));
  // A publication for an older version than the one sent last is stale and dropped.
  ASSERT_TRUE(sinks.wait_until([&] {
    auto published = sinks.diagnostics();
    return !published.empty() && published.back().version == 9;
  }));
}

TEST_F(LanguageServiceFlowsTest, RequestsAreForwardedWithUrisRewrittenBothWays) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));

  auto hover = request(semantic("textDocument/hover"));
  ASSERT_TRUE(hover) << hover.error();
  EXPECT_EQ(json::to_string(*hover->result), R"({"contents":"hover )" + file_uri("main.c") + R"("})");

  auto definition = request(semantic("textDocument/definition"));
  ASSERT_TRUE(definition) << definition.error();
  const auto& locations = *definition->result->as_array();
  EXPECT_EQ(*locations[0].find("uri")->as_string(), "quillarbor-file://s1/file/main.c");
  EXPECT_EQ(*locations[1].find("uri")->as_string(), "file:///usr/include/stdio.h");

  // Params reach the server with session URIs turned into file URIs; workspace methods get no document.
  json::Value params = json::Object{{"query", "x"}, {"uri", "quillarbor-file://s1/file/src/util.c"}};
  auto symbol = request(semantic("workspace/symbol", "t2", params));
  ASSERT_TRUE(symbol) << symbol.error();
  // The echo comes back mapped to the session form again.
  EXPECT_EQ(json::to_string(*symbol->result->find("params")),
            R"({"query":"x","uri":"quillarbor-file://s1/file/src/util.c"})");
  auto bare = request(semantic("workspace/symbol", "t3"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::to_string(*bare->result), R"({"params":null})");
  std::vector<std::string> sent_params;
  for (const auto& message : received()) {
    if (*message.find("method")->as_string() == "workspace/symbol") {
      sent_params.push_back(json::to_string(*message.find("params")));
    }
  }
  EXPECT_THAT(sent_params, ElementsAre(R"({"query":"x","uri":")" + file_uri("src/util.c") + R"("})", "null"));

  // A null answer is kept as a result; an id written as text still completes its request.
  auto highlight = request(semantic("textDocument/documentHighlight"));
  ASSERT_TRUE(highlight);
  EXPECT_EQ(json::encode_text(*highlight), R"({"status":{"sessionId":"s1","languageId":"fakelang","serverId":"fake",)"
                                           R"("workspacePath":")" + workspace.string() +
                                               R"(","state":"running"},"result":null})");
  auto by_text_id = request(semantic("textDocument/typeDefinition"));
  ASSERT_TRUE(by_text_id) << by_text_id.error();
  EXPECT_EQ(json::to_string(*by_text_id->result), R"("by text id")");

  auto refused = request(semantic("textDocument/implementation"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "language server RPC error -32601: Unhandled method");
  EXPECT_EQ(manager->server_count(), 1u);  // a document is still open
}

TEST_F(LanguageServiceFlowsTest, RequestArgumentsAreCheckedBeforeAnythingStarts) {
  make_manager();
  struct Case {
    SemanticRequest request;
    std::string expected;
  };
  auto with = [&](auto change) {
    auto r = semantic("textDocument/hover");
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {with([](auto& r) { r.language_id = "c.d"; }), "Language id is invalid"},
      {with([](auto& r) { r.request_token = "   "; }), "Language service request token is invalid"},
      {with([](auto& r) { r.request_token = std::string(257, 't'); }), "Language service request token is invalid"},
      {with([](auto& r) { r.method = "textDocument/didOpen"; }),
       "Language service method is not allowed: textDocument/didOpen"},
      {with([](auto& r) { r.method = "TextDocument/hover"; }),
       "Language service method is not allowed: TextDocument/hover"},
      {with([](auto& r) { r.session_id = "  "; }), "Session id is required"},
      {with([](auto& r) { r.session_id = "nobody"; }), "Session not found"},
      {with([](auto& r) { r.relative_path = "../x.c"; }), "Document path escapes the session workspace"},
      {with([](auto& r) { r.params = json::Array{}; }), "Language service params must be an object"},
  };
  for (const auto& c : cases) {
    auto answered = request(c.request);
    ASSERT_FALSE(answered) << c.expected;
    EXPECT_EQ(answered.error(), c.expected);
  }
  EXPECT_TRUE(sinks.statuses().empty());
  auto long_token = request(with([](auto& r) { r.request_token = std::string(256, 't'); }));
  EXPECT_TRUE(long_token) << long_token.error();
}

TEST_F(LanguageServiceFlowsTest, ARequestWithoutOpenDocumentsStartsAndStopsItsServer) {
  make_manager();
  auto hover = request(semantic("textDocument/hover"));
  ASSERT_TRUE(hover) << hover.error();
  EXPECT_EQ(hover->status.state, LanguageServiceState::kStopped);
  EXPECT_EQ(hover->status.message, kStoppedIdle);
  EXPECT_THAT(sinks.status_texts(), ElementsAre("starting", "running", std::string("stopped: ") + kStoppedIdle));
  EXPECT_EQ(manager->server_count(), 0u);
}

TEST_F(LanguageServiceFlowsTest, UnconfiguredAndUninstalledLanguagesAnswerWithoutAResult) {
  make_manager();
  auto markdown = request([&] {
    auto r = semantic("textDocument/hover");
    r.language_id = "markdown";
    return r;
  }());
  ASSERT_TRUE(markdown);
  EXPECT_EQ(json::encode_text(*markdown), R"({"status":{"sessionId":"s1","languageId":"markdown","workspacePath":")" +
                                              workspace.string() +
                                              R"(","state":"unavailable","message":")" + kNoServerConfigured + "\"}}");
  auto missing = run(open_document(state.live_sessions, write_gate, *manager,
                                   sinks.sinks(), open_request("main.c", 1, "s1", "missinglang")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->state, LanguageServiceState::kUnavailable);
  EXPECT_EQ(missing->message, kNoExecutableFound);
  // The attempt is announced before the search that finds nothing.
  EXPECT_THAT(sinks.status_texts(), ElementsAre("starting", std::string("unavailable: ") + kNoExecutableFound));
  EXPECT_EQ(manager->lifecycle_lock_count(), 0u);

  auto installed = run(language_service_status_of(state.live_sessions, *manager, "s1", "fakelang"));
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->state, LanguageServiceState::kStopped);
  EXPECT_EQ(installed->message, kInstalledNotRunning);
  ASSERT_TRUE(open(open_request("main.c")));
  auto running = run(language_service_status_of(state.live_sessions, *manager, "s1", "fakelang2"));
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, LanguageServiceState::kRunning);
  auto invalid = run(language_service_status_of(state.live_sessions, *manager, "nobody", "c.d"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Language id is invalid");
}

TEST_F(LanguageServiceFlowsTest, SilenceTimesOutAndSendsACancel) {
  auto timings = fast_timings();
  timings.request = std::chrono::milliseconds(300);
  make_manager(timings);
  ASSERT_TRUE(open(open_request("main.c")));
  auto silent = request(semantic("textDocument/references"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "language server request timed out");
  ASSERT_TRUE(sinks.wait_until([&] { return std::ranges::count(received_methods(), "$/cancelRequest") == 1; }));
  std::optional<std::int64_t> asked;
  std::optional<std::int64_t> cancelled;
  for (const auto& message : received()) {
    const std::string method = *message.find("method")->as_string();
    if (method == "textDocument/references") asked = message.find("id")->as_i64();
    if (method == "$/cancelRequest") cancelled = message.find("params")->find("id")->as_i64();
  }
  ASSERT_TRUE(asked);
  EXPECT_EQ(cancelled, asked);
}

TEST_F(LanguageServiceFlowsTest, CancelAndASupersedingRequestEndTheWaitingOne) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  auto waiting = std::async(std::launch::async, [&] { return request(semantic("textDocument/references", "tok")); });
  auto registered = [&] {
    for (const auto& method : received_methods()) {
      if (method == "textDocument/references") return true;
    }
    return false;
  };
  ASSERT_TRUE(sinks.wait_until(registered));
  // The pair is looked up exactly as received: a padded id finds nothing.
  auto padded = run(cancel_language_request(*manager, CancelRequest{" s1 ", "tok"}));
  ASSERT_TRUE(padded);
  EXPECT_FALSE(*padded);
  auto cancelled = run(cancel_language_request(*manager, CancelRequest{"s1", "tok"}));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled);
  auto ended = waiting.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Language service request cancelled");
  auto again = run(cancel_language_request(*manager, CancelRequest{"s1", "tok"}));
  EXPECT_FALSE(*again);
  auto blank = run(cancel_language_request(*manager, CancelRequest{"s1", "  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Language service cancellation request is invalid");
}

// A request holds the worktree lifecycle lock until it ends: a second one
// under the same token, and worktree work, wait for it; cancelling the first
// lets the second through.
TEST_F(LanguageServiceFlowsTest, AWaitingRequestHoldsTheWorktreeLockUntilItEnds) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  auto first = std::async(std::launch::async, [&] { return request(semantic("textDocument/references", "same")); });
  ASSERT_TRUE(sinks.wait_until([&] {
    return std::ranges::count(received_methods(), std::string("textDocument/references")) == 1;
  }));
  // The first request is at the server and still holds the lock: what comes
  // next under the same token, or as worktree work, waits for it.
  ASSERT_TRUE(state.worktree_lifecycle_gate->is_locked());
  auto second = std::async(std::launch::async, [&] { return request(semantic("textDocument/hover", "same")); });
  auto take_and_release = [&]() -> boost::asio::awaitable<bool> {
    auto lock = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
    co_return lock.has_value();
  };
  auto worktree_work = std::async(std::launch::async, [&] { return run(take_and_release()); });
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/hover")), 0);

  auto cancelled = run(cancel_language_request(*manager, CancelRequest{"s1", "same"}));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled);
  auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Language service request cancelled");
  auto answered = second.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(worktree_work.get());
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("$/cancelRequest")), 1);
}

// A request that finds the worktree lifecycle lock taken waits for it
// before anything reaches the server, then goes on as usual.
TEST_F(LanguageServiceFlowsTest, ARequestWaitsForATakenWorktreeLock) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  auto take = [&]() -> boost::asio::awaitable<std::optional<worktree::WorktreeLifecycleGuard>> {
    auto lock = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
    if (!lock) co_return std::nullopt;
    co_return std::optional<worktree::WorktreeLifecycleGuard>(std::move(*lock));
  };
  auto guard = run(take());
  ASSERT_TRUE(guard);
  auto waiting = std::async(std::launch::async, [&] { return request(semantic("textDocument/hover", "blocked")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/hover")), 0);
  guard.reset();
  auto answered = waiting.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/hover")), 1);
}

TEST_F(LanguageServiceFlowsTest, ASharedDocumentClosesOnlyWithItsLastHolder) {
  add_session("s2", workspace);
  make_manager();
  ASSERT_TRUE(open(open_request("main.c", 1, "s1")));
  ASSERT_TRUE(open(open_request("main.c", 2, "s2")));  // the same server: no new start
  EXPECT_THAT(sinks.status_texts(), ElementsAre("starting", "running"));

  run(manager->shutdown_session("s1"));
  EXPECT_EQ(manager->server_count(), 1u);
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/didClose")), 0);
  // The id as received: with blanks around it, it names no session.
  ASSERT_TRUE(run(shutdown_session_language_services(*manager, " s2 ")));
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/didClose")), 0);
  auto shut = run(shutdown_session_language_services(*manager, "s2"));
  ASSERT_TRUE(shut);
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("textDocument/didClose")), 1);
  EXPECT_EQ(manager->server_count(), 0u);
  auto blank = run(shutdown_session_language_services(*manager, "  "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Session id is required");
  // A requested stop is never reported as a failure.
  EXPECT_THAT(sinks.status_texts(), ElementsAre("starting", "running"));
}

TEST_F(LanguageServiceFlowsTest, WorkspaceKeysAreCaseSensitive) {
  const auto upper = std::filesystem::canonical(dir.path()) / "App";
  const auto lower = std::filesystem::canonical(dir.path()) / "app";
  std::filesystem::create_directories(upper);
  std::filesystem::create_directories(lower);
  qz::testing::write_text_file(upper / "a.c", "x");
  qz::testing::write_text_file(lower / "a.c", "x");
  add_session("up", upper);
  add_session("low", lower);
  make_manager();
  ASSERT_TRUE(open(open_request("a.c", 1, "up")));
  ASSERT_TRUE(open(open_request("a.c", 1, "low")));
  EXPECT_EQ(manager->server_count(), 2u);
}

TEST_F(LanguageServiceFlowsTest, AFifthServerIsRefusedUntilOneHasDied) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c", 1, "s1", "fakelang")));
  for (int i = 2; i <= 4; ++i) ASSERT_TRUE(open(open_request("main.c", 1, "s1", "lang" + std::to_string(i))));
  auto refused = open(open_request("main.c", 1, "s1", "lang5"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->state, LanguageServiceState::kUnavailable);
  EXPECT_EQ(refused->message, kServerLimitInUse);
  EXPECT_EQ(refused->server_id, "fake5");

  auto victim = manager->live_client(key("fake2"));
  ASSERT_TRUE(victim);
  ::kill(static_cast<pid_t>(victim->pid()), SIGKILL);
  ASSERT_TRUE(sinks.wait_until([&] { return !victim->alive(); }));
  auto admitted = open(open_request("main.c", 1, "s1", "lang5"));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->state, LanguageServiceState::kRunning);
}

TEST_F(LanguageServiceFlowsTest, AServerThatDiesReportsFailureWithItsLastStderrLine) {
  add_session("s2", workspace);
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "crash"};
  make_manager();
  ASSERT_TRUE(open(open_request("main.c", 1, "s1", "fakelang")));
  ASSERT_TRUE(open(open_request("main.c", 1, "s2", "fakelang")));
  ASSERT_TRUE(open(open_request("main.c", 1, "s2", "fakelang2")));
  auto hover = request(semantic("textDocument/hover"));
  ASSERT_FALSE(hover);
  EXPECT_EQ(hover.error(), "language server transport is closed");
  std::vector<std::string> failures;
  ASSERT_TRUE(sinks.wait_until([&] {
    failures.clear();
    for (const auto& status : sinks.statuses()) {
      if (status.state == LanguageServiceState::kFailed) {
        failures.push_back(status.session_id + " " + status.language_id + " " + *status.message);
      }
    }
    return failures.size() == 3;
  }));
  EXPECT_THAT(failures, ElementsAre("s1 fakelang language server exited: boom 3",
                                    "s2 fakelang language server exited: boom 3",
                                    "s2 fakelang2 language server exited: boom 3"));
}

TEST_F(LanguageServiceFlowsTest, StartFailuresAnswerFailedAndLeaveNoProcess) {
  struct Case {
    std::string mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"silent-initialize", "language server request timed out"},
      {"initialize-error", "language server RPC error -32603: no workspace TypeScript"},
  };
  auto timings = fast_timings();
  timings.initialize = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", c.mode};
    make_manager(timings);
    const std::size_t before = sinks.status_texts().size();
    auto opened = open(open_request("main.c"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->state, LanguageServiceState::kFailed);
    EXPECT_EQ(opened->message, c.message);
    EXPECT_EQ(manager->server_count(), 0u);
    // The stopped server tells its session first, with its last stderr line,
    // then the start its reason.
    const auto texts = sinks.status_texts();
    EXPECT_THAT(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()),
                ElementsAre("starting", "failed: language server stopped: fake lsp started", "failed: " + c.message));
  }
}

TEST_F(LanguageServiceFlowsTest, ABadFrameClosesTheTransport) {
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "bad-frame"};
  make_manager();
  // Whether it broke before or after the handshake ended, the session hears why.
  // The server's last stderr line ("fake lsp started") joins the reason only
  // when the stderr reader took it before the output closed, which a loaded
  // machine does not promise.
  (void)open(open_request("main.c"));
  const std::string reason = "language server output closed";
  ASSERT_TRUE(sinks.wait_until([&] {
    return std::ranges::any_of(sinks.statuses(), [&](const auto& status) {
      return status.state == LanguageServiceState::kFailed && status.message && status.message->starts_with(reason);
    });
  }));
  auto client = manager->live_client(key());
  EXPECT_FALSE(client);
}

// A server's I/O threads belong to its client. Owners that let go without
// stopping the server (the manager, then the runtime and with it the exit
// watcher's task) end the client, and its threads stop while the server still
// runs and the reader waits on its output; the server's end afterwards then
// reaches no thread that could call a sink or post to the gone runtime.
TEST_F(LanguageServiceFlowsTest, OwnersLettingGoStopTheThreadsOfARunningServer) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  ASSERT_TRUE(sinks.wait_until([&] { return !sinks.diagnostics().empty(); }));
  std::weak_ptr<LanguageServerClient> client = manager->live_client(key());
  ASSERT_FALSE(client.expired());
  const auto pid = static_cast<pid_t>(client.lock()->pid());
  manager.reset();
  runtime.reset();
  EXPECT_TRUE(client.expired());
  const std::size_t statuses = sinks.statuses().size();
  ::kill(pid, SIGKILL);
  // Past the grace a reader leaves the exit watcher at the end of the output.
  std::this_thread::sleep_for(fast_timings().exit_report_grace + std::chrono::milliseconds(300));
  EXPECT_EQ(sinks.statuses().size(), statuses);
}

TEST_F(LanguageServiceFlowsTest, ServerRequestsGetConservativeAnswers) {
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "server-requests"};
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  // The fake records the replies to its own requests like any message.
  auto replies = [&] {
    std::vector<std::string> texts;
    for (const auto& message : received()) {
      if (message.find("method") == nullptr) texts.push_back(json::to_string(message));
    }
    return texts;
  };
  ASSERT_TRUE(sinks.wait_until([&] { return replies().size() == 4; }));
  EXPECT_THAT(replies(),
              ElementsAre(R"({"jsonrpc":"2.0","id":100,"result":[null,null,null]})",
                          R"({"jsonrpc":"2.0","id":101,"result":{"applied":false,"failureReason":)"
                          R"("Quillarbor does not permit server-initiated workspace edits"}})",
                          R"({"jsonrpc":"2.0","id":102,"error":{"code":-32601,"message":)"
                          R"("Unsupported server request: custom/thing"}})",
                          R"({"jsonrpc":"2.0","id":null,"result":[]})"));
}

TEST_F(LanguageServiceFlowsTest, AFloodOfDiagnosticsIsCut) {
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "flood"};
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  ASSERT_TRUE(sinks.wait_until([&] { return !sinks.diagnostics().empty(); }));
  EXPECT_EQ(sinks.diagnostics().front().diagnostics.size(), kMaxDiagnosticsPerDocument);
}

TEST_F(LanguageServiceFlowsTest, AServerIgnoringShutdownIsStillEndedAndTheExitStopsEverything) {
  qz::testing::ScopedEnv mode{"FAKE_LSP_MODE", "ignore-shutdown"};
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  ASSERT_TRUE(open(open_request("main.c", 1, "s1", "lang2")));
  std::vector<std::uint32_t> pids{manager->live_client(key())->pid(), manager->live_client(key("fake2"))->pid()};
  // The servers are ended right after "exit" is queued, so whether one reads
  // it first is a race; the fake reads nothing after "shutdown", and what
  // the client sent after it is read here from the servers' inputs.
  std::vector<qz::fs::UniqueFd> inputs;
  for (auto pid : pids) {
    inputs.push_back(open_server_input(pid));
    ASSERT_TRUE(inputs.back().is_valid()) << pid;
  }
  const auto started = std::chrono::steady_clock::now();
  run(manager->shutdown_all());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (auto pid : pids) EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(std::ranges::count(received_methods(), std::string("shutdown")), 2);
  // For each unanswered "shutdown": its cancel, then "exit".
  for (const auto& input : inputs) EXPECT_THAT(unread_methods(input), ElementsAre("$/cancelRequest", "exit"));
  auto refused = open(open_request("main.c"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, kLanguageServicesShuttingDown);
}

TEST_F(LanguageServiceFlowsTest, ReleasingACheckoutStopsTheServersInsideIt) {
  make_manager();
  ASSERT_TRUE(open(open_request("main.c")));
  const auto pid = manager->live_client(key())->pid();
  run(manager->release_checkout(workspace.string() + "x"));
  EXPECT_EQ(manager->server_count(), 1u);
  run(manager->release_checkout(dir.path().string()));
  EXPECT_EQ(manager->server_count(), 0u);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace qz::language_services
