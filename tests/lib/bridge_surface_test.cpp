// Drives the whole IPC surface the way an interface does: over real loopback
// HTTP into the shell bridge, through invoke_handler, onto the main loop or
// the async runtime, and back.

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <future>
#include <limits>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "agents/app_state.hpp"
#include "command_list_fixture.hpp"
#include "commands/codex/codex_openers.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "git/runner/git_wrappers.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "lib/product_subsystems.hpp"
#include "orchestration/orchestration_service.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "project_context/context_manager.hpp"
#include "platform/shell/main_loop.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/session_rows.hpp"
#include "support/bridge_test_client.hpp"
#include "support/git_repo.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_session_tables.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/storage/worktree_layout.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::lib {
namespace {

namespace http = boost::beast::http;
using qz::testing::TestEventStream;
using qz::testing::TestHttpConnection;

// Stands in for the real command, with its real parameter list.
boost::asio::awaitable<bool> set_native_chrome_probe(std::shared_ptr<shell::Window> window, bool hidden) {
  // The argument says hidden while the window stores whether chrome is shown, hence the negation.
  // With {"hidden":true} the window ends without native chrome and the call answers true, which a
  // later test checks on both sides.
  window->set_native_chrome(!hidden);
  co_return hidden;
}

// What the wrapped dispatcher noted about the latest answer of a command. Records are kept by
// command name, so a second call of the same command overwrites the first one's.
struct AnswerRecord {
  std::thread::id thread;
  bool before_dispatch_returned = false;
};

// Runs the registered command table behind a loopback bridge, with a runtime of two threads and a
// main loop on its own thread. The dispatcher is wrapped so that answers_ notes where each call
// was answered; tests compare that with main_thread_. Services that need a database are not
// managed here, so a test that calls such commands adds them itself.
class BridgeSurfaceTest : public ::testing::Test {
 protected:
  // The settings commands read and write the data folder: a private one.
  qz::testing::ScopedTempDir data_dir_;
  // Both overrides are built from data_dir_, so it must stay declared above them. As member
  // initialisers they are in force before SetUp() runs, and they are undone before the folder is
  // removed.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_dir_.path().string()};
  // codex_open_config_toml runs for real: its config.toml goes to a private
  // Codex home and nothing is handed to the desktop.
  qz::testing::ScopedEnv codex_home_env_{"CODEX_HOME", (data_dir_.path() / "codex-home").string()};

  void SetUp() override {
    runtime_ = rt::Runtime::start(2);
    // Both openers are stubs that do nothing; the second reports success, so the command can
    // finish without a desktop.
    app_.state().manage(std::make_shared<commands::CodexOpeners>(
        [](std::string_view) {}, [](const std::filesystem::path&) { return Result<void, std::string>(); }));
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    for (const auto& subsystem : product_subsystems()) {
      for (const auto& binding : subsystem.commands) {
        // Remembers which commands take their first step on the calling thread.
        // AcceptsEveryCommandInItsMode needs this to know where a refusal of their arguments is
        // answered.
        if (binding.task_start == ipc::TaskStart::kInPlace) started_in_place_.insert(binding.name);
      }
    }
    // One command with parameters built (the calling window, then "hidden").
    table->add(ipc::async_command("set_native_chrome", 1, &set_native_chrome_probe, ipc::calling_window(),
                                  ipc::arg<bool>("hidden")));

    // Two windows exist so that tests can show what is limited to one of them: the file preview,
    // and events addressed to main.
    app_.create_window("main");
    app_.create_window("splash");
    auto dispatch = make_call_dispatcher(table, runtime_->executor());
    // The bridge gets a wrapper and not the dispatcher itself. The wrapper passes the call on
    // unchanged and slips its own callback in front of the answer, so the timing and thread are
    // observed without changing the outcome.
    auto started = qz::testing::LoopThreadBridge::start(
        app_,
        [this, dispatch](shell::ShellCall call, shell::CallAnswer answer) {
          // Records on which thread, and whether before invoke_handler
          // returned, each call was answered.
          auto returned = std::make_shared<std::atomic<bool>>(false);
          // Copied before the call is moved into the dispatcher; afterwards call.command could no
          // longer be relied on.
          std::string name = call.command;
          bool known = dispatch(std::move(call), [this, name, returned, answer](shell::CallOutcome outcome) {
            {
              // Answers may come from the main thread or from pool threads while the test thread
              // reads the map, so each access goes through mutex_.
              std::lock_guard lock(mutex_);
              // While dispatch is still running, returned is false, so the negation marks an
              // answer given inside the handler. Synchronous commands are recognised by this flag.
              answers_[name] = AnswerRecord{std::this_thread::get_id(), !returned->load()};
            }
            // Sent on after the record is stored. A client that has its reply can therefore rely
            // on finding the record in answers_.
            answer(std::move(outcome));
          });
          // Set on the dispatching thread after the handler has returned. An answer from a pool
          // thread may still come earlier, so for asynchronous commands the thread is the firmer
          // sign.
          returned->store(true);
          return known;
        });
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    // Taken from the bridge because its loop runs on a thread of its own; the test's thread is not
    // the main thread in these tests.
    main_thread_ = bridge_->thread_id();
  }

  void TearDown() override {
    // The bridge goes first, so that no new call reaches the runtime while it is shutting down.
    bridge_.reset();
    runtime_->shutdown();
  }

  // Returned by value, so a test can add or replace headers, such as Host or Content-Type, without
  // touching other requests.
  std::map<std::string, std::string> auth() const { return {{"Authorization", "Bearer " + bridge_->token()}}; }

  std::unique_ptr<rt::Runtime> runtime_;
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::map<std::string, AnswerRecord> answers_;
  std::set<std::string> started_in_place_;
};

// Adds quotes and escapes nothing. A text that holds a quote must be passed already escaped, as
// the clone refusal further down does.
std::string json_text(const std::string& text) { return "\"" + text + "\""; }

// The commands a subsystem binds answer for themselves; every other name of
// the surface answers NOT_IMPLEMENTED.
std::set<std::string> built_command_names() {
  // Collected from the subsystem descriptors, so a command moves from the NOT_IMPLEMENTED group to
  // the built group as soon as a subsystem binds it, with no list to edit here.
  std::set<std::string> names;
  for (const auto& subsystem : product_subsystems()) {
    for (const auto& binding : subsystem.commands) names.insert(binding.name);
  }
  return names;
}

// Every name of the surface is accepted and answered in its own mode: the
// synchronous ones on the main thread before the handler returns, the
// asynchronous ones from the runtime (or, started in place and refused, on
// the main thread too).
TEST_F(BridgeSurfaceTest, AcceptsEveryCommandInItsMode) {
  const auto fixture = testing::load_command_fixture();
  // Pins the size of the surface. Without it a truncated fixture would make the loops below pass
  // while testing fewer names.
  ASSERT_EQ(fixture.size(), 614u);
  const auto built = built_command_names();
  TestHttpConnection connection(bridge_->port());
  for (const auto& command : fixture) {
    SCOPED_TRACE(command.name);
    // The commands without parameters ignore even a bytes payload.
    auto headers = auth();
    std::string body = "{}";
    if (!command.takes_parameters) {
      headers["Content-Type"] = "application/octet-stream";
      // The length is given because the first byte is zero; built from the literal alone, the
      // string would be empty. The second byte, 0xff, is not valid UTF-8, so the payload cannot
      // pass for JSON text.
      body = std::string("\x00\xff", 2);
    }
    auto reply = connection.request(http::verb::post, "/ipc/" + command.name, body, headers);
    // All names share one connection, so a bridge that closed it after some answer would be
    // noticed at the next command.
    ASSERT_FALSE(reply.closed);
    EXPECT_NE(reply.status, 404);
    EXPECT_EQ(reply.body.find("not found"), std::string::npos) << reply.body;
    // A built command called with an empty object may succeed or refuse its arguments, so its
    // status is left open and only the placeholder text is ruled out.
    if (built.contains(command.name)) {
      EXPECT_EQ(reply.body.find("NOT_IMPLEMENTED"), std::string::npos) << reply.body;
    } else if (command.name != "set_native_chrome") {
      // The exempted set_native_chrome was added to the table by the fixture, so it does not give
      // the placeholder answer even when no subsystem binds it.
      EXPECT_EQ(reply.status, 422);
      EXPECT_EQ(reply.body, json_text("NOT_IMPLEMENTED: " + command.name));
    }
  }

  std::lock_guard lock(mutex_);
  for (const auto& command : fixture) {
    SCOPED_TRACE(command.name);
    // Checked before the lookup, because operator[] on a missing name would insert an empty record
    // whose thread id belongs to no thread.
    ASSERT_TRUE(answers_.contains(command.name));
    const auto& record = answers_[command.name];
    // A synchronous command without parameters that reads files runs its
    // body on the blocking pool: it is answered from there.
    static const std::set<std::string> kBlockingWithoutParameters = {"get_remote_settings", "read_user_guide"};
    // An asynchronous command started in place takes its first step on the
    // main thread: refused arguments are answered there, before it returns.
    const bool started_in_place = started_in_place_.contains(command.name);
    // Two groups belong on the main thread: synchronous commands outside the blocking exceptions,
    // and commands started in place. For the latter this holds because the first loop sent them
    // arguments they refuse at once.
    if ((command.synchronous && !kBlockingWithoutParameters.contains(command.name)) || started_in_place) {
      EXPECT_EQ(record.thread, main_thread_);
      EXPECT_TRUE(record.before_dispatch_returned);
    } else {
      // The other flag is not checked here: a quick pool thread can answer before the handler
      // returns, and that would be no fault.
      EXPECT_NE(record.thread, main_thread_);
    }
  }
}

TEST_F(BridgeSurfaceTest, RefusesUnknownNamesStrangersAndBytesForNamedArguments) {
  TestHttpConnection connection(bridge_->port());
  // The last name differs from a real command by its capital letter alone, which shows that names
  // are compared exactly.
  for (std::string name : {"quillarbor_project_context_query", "quillarbor_project_context_report", "Get_settings"}) {
    SCOPED_TRACE(name);
    auto reply = connection.request(http::verb::post, "/ipc/" + name, "{}", auth());
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, json_text("Command " + name + " not found"));
  }

  // A command is called with POST alone: a GET is told so, once it holds the token.
  auto get = connection.request(http::verb::get, "/ipc/get_settings", {}, auth());
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("allow"), "POST");
  // Without a token the same GET gets 401 and not 405, so the token is checked before the method
  // and a stranger learns nothing about the route.
  EXPECT_EQ(TestHttpConnection(bridge_->port()).request(http::verb::get, "/ipc/get_settings", {}, {}).status, 401);

  auto wrong_host = auth();
  // This request carries the right token and fails on its Host header alone, so the 403 is about
  // the host. The call above it has the default host and no token, and gets 401.
  wrong_host["Host"] = "quillarbor.example:" + std::to_string(bridge_->port());
  EXPECT_EQ(TestHttpConnection(bridge_->port()).request(http::verb::post, "/ipc/get_settings", "{}", {}).status, 401);
  EXPECT_EQ(TestHttpConnection(bridge_->port()).request(http::verb::post, "/ipc/get_settings", "{}", wrong_host).status,
            403);

  auto bytes = auth();
  // A raw body has no named values, so a command that needs one is refused with the first missing
  // name. Commands without parameters accept the same content type, as the previous test shows.
  bytes["Content-Type"] = "application/octet-stream";
  auto reply = connection.request(http::verb::post, "/ipc/set_native_chrome", "raw", bytes);
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, json_text("invalid args `hidden` for command `set_native_chrome`: command set_native_chrome "
                                  "expected a value for key hidden but the IPC call used a bytes payload"));

  reply = connection.request(http::verb::post, "/ipc/set_native_chrome", R"({"hidden":true})", auth());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "true");
  // Confirms the effect on the window itself and not just the echoed value. No window header was
  // sent, so the call counted as coming from main.
  EXPECT_FALSE(app_.get_window("main")->has_native_chrome());
}

// The git panel's synchronous reads run on the blocking pool: the bridge
// thread is free while git works, and the answer comes from the pool.
TEST_F(BridgeSurfaceTest, GitPanelReadsAnswerFromTheBlockingPool) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first commit");
  TestHttpConnection connection(bridge_->port());
  std::string path;
  // The helper writes the surrounding quotes as well, so path can be put into a body as a complete
  // JSON string.
  json::write_escaped_string(path, repo.path().string());
  auto reply = connection.request(http::verb::post, "/ipc/get_git_log",
                                  R"({"projectPath":)" + path + R"(,"maxCommits":5})", auth());
  EXPECT_EQ(reply.status, 200);
  auto log = json::parse(reply.body);
  ASSERT_TRUE(log.has_value());
  ASSERT_NE(log->as_array(), nullptr);
  ASSERT_EQ(log->as_array()->size(), 1u);
  EXPECT_EQ(*(*log->as_array())[0].find("message")->as_string(), "first commit");
  {
    std::lock_guard lock(mutex_);
    // get_git_log is declared synchronous, yet its answer must come from another thread and after
    // the handler has returned, or a slow git would hold up the main loop.
    EXPECT_NE(answers_["get_git_log"].thread, main_thread_);
    EXPECT_FALSE(answers_["get_git_log"].before_dispatch_returned);
  }

  reply = connection.request(http::verb::post, "/ipc/get_git_status", R"({"projectPath":)" + path + "}", auth());
  EXPECT_EQ(reply.status, 200);
  // The match is on a run of neighbouring fields, so their order and the snake_case names are
  // pinned too.
  EXPECT_NE(reply.body.find(R"("is_git_repo":true,"branch":"main","uncommitted_changes":0)"), std::string::npos)
      << reply.body;
}

// The branch, worktree, tree and project-file views answer real results
// through the bridge, and their refusals as plain texts.
TEST_F(BridgeSurfaceTest, GitTreeViewsThroughTheBridge) {
  qz::testing::GitRepo repo;
  repo.commit_file("src/main.c", "int main;\n", "first commit");
  TestHttpConnection connection(bridge_->port());
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  // Adds the outer braces, so the cases below give just the members of the arguments object.
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, "{" + arguments + "}", auth());
  };
  const std::string project = R"("projectPath":)" + path;
  const std::string root = R"("rootPath":)" + path;

  struct Expected {
    std::string name;
    std::string arguments;
    int status;
    // Matched as a substring, so a row can leave out values that change from run to run, such as
    // temporary paths.
    std::string fragment;  // a part of the answer's body
  };
  // Success and refusal stand side by side. A path with ".." is refused before it can leave the
  // root, a missing root is named in the error, and cancelling an operation nobody started answers
  // false with status 200.
  const Expected cases[] = {
      {"list_branches_detailed", project, 200, R"("name":"main","isCurrent":true,"isRemote":false,"upstream":null)"},
      {"get_branch_graph", project + R"(,"maxCommits":5)", 200, R"("subject":"first commit")"},
      {"list_worktrees", project, 200, R"("branch":"main")"},
      {"read_file_tree", root, 200, R"("name":"src","path":)"},
      {"read_file_tree", R"("rootPath":"/nonexistent/qz")", 422, R"("Path does not exist: /nonexistent/qz")"},
      {"cancel_git_remote_operation", R"("operationId":"nobody")", 200, "false"},
      {"read_project_directory", root + R"(,"relativePath":"src")", 200,
       R"([{"name":"main.c","relativePath":"src/main.c","isDir":false,"extension":"c"}])"},
      {"read_project_directory", root + R"(,"relativePath":"../x","baseTreeSha":null)", 422,
       R"("Project-relative path escapes the project root")"},
      {"read_project_file_index", root + R"(,"limit":10)", 200, R"({"paths":["src/main.c"],"truncated":false})"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name + " " + expected.arguments);
    const auto reply = call(expected.name, expected.arguments);
    EXPECT_EQ(reply.status, expected.status);
    EXPECT_NE(reply.body.find(expected.fragment), std::string::npos) << reply.body;
  }
}

// The file preview answers the main window only, and never a file of the
// application's own data folder.
TEST_F(BridgeSurfaceTest, FilePreviewAnswersTheMainWindowOnly) {
  qz::testing::ScopedTempDir dir;
  // Two bytes long, which fixes both the file size of 2 and the byte array expected below.
  qz::testing::write_text_file(dir.path() / "notes.md", "hi");
  // Lies in the folder QUILLARBOR_APP_DATA_DIR points to, so it counts as one of the application's
  // own files.
  qz::testing::write_text_file(data_dir_.path() / "shell-bridge.json", "{}");
  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& name, const std::filesystem::path& file, const std::string& window) {
    std::string path;
    json::write_escaped_string(path, file.string());
    auto headers = auth();
    // The calling window is named by this header. The later refusal changes nothing else: same
    // file, same command, splash in place of main.
    headers["X-Quillarbor-Window"] = window;
    return connection.request(http::verb::post, "/ipc/" + name, R"({"filePath":)" + path + "}", headers);
  };

  auto reply = call("get_file_info", dir.path() / "notes.md", "main");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("file_name":"notes.md","file_size":2,"mime_type":"text/plain","is_image":false})"),
            std::string::npos)
      << reply.body;
  reply = call("read_file_bytes", dir.path() / "notes.md", "main");
  EXPECT_EQ(reply.status, 200);
  // The bytes come as a JSON array of numbers: "h" is 104 and "i" is 105.
  EXPECT_EQ(reply.body, "[104,105]");
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(answers_["read_file_bytes"].thread, main_thread_);
  }

  reply = call("read_file_bytes", dir.path() / "notes.md", "splash");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, json_text("File preview is only available in the main window."));
  // Asked from the main window, so what refuses this call is the file's folder and not the window.
  reply = call("read_file_bytes", data_dir_.path() / "shell-bridge.json", "main");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, json_text("Files of the application's own folders cannot be previewed."));
}

// A non-ASCII name goes through the change list, its diff and staging over
// the bridge; a stale proof is refused with the structured error object.
TEST_F(BridgeSurfaceTest, GitChangesAndStagingThroughTheBridge) {
  qz::testing::ScopedTempDir home;
  // Sends whatever the commands keep under QUILLARBOR_HOME into a temporary folder, so a test run
  // neither sees nor changes the user's own.
  qz::testing::ScopedEnv lock_home("QUILLARBOR_HOME", home.path().string());
  qz::testing::GitRepo repo;
  repo.commit_file("keep.txt", "keep\n", "first commit");
  repo.write("gr\u00f6\u00dfe \u00fc.txt", "non-ASCII\n");
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, repo.path().string());
  std::string file;
  json::write_escaped_string(file, "gr\u00f6\u00dfe \u00fc.txt");
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + project + arguments + "}",
                              auth());
  };

  auto reply = call("get_git_changes", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto changes = json::parse(reply.body);
  ASSERT_TRUE(changes.has_value());
  // A reference into changes, which therefore has to stay alive and unmodified for as long as
  // files is used.
  const auto& files = *changes->find("files")->as_array();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(*files[0].find("path")->as_string(), "gr\u00f6\u00dfe \u00fc.txt");
  EXPECT_EQ(files[0].find("untracked")->as_bool(), true);
  // Written back to JSON text and passed on whole. The interface treats the proof as an opaque
  // value that it returns with the action it reviewed.
  const std::string proof = json::to_string(*changes->find("proof"));

  reply = call("get_git_change_diff", R"(,"path":)" + file + R"(,"area":"unstaged")");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto diff = json::parse(reply.body);
  ASSERT_TRUE(diff.has_value());
  // The file is untracked, so git has no earlier version of it; its content still appears as an
  // added line.
  EXPECT_NE(diff->find("diff")->as_string()->find("+non-ASCII"), std::string::npos);
  EXPECT_EQ(*diff->find("path")->as_string(), "gr\u00f6\u00dfe \u00fc.txt");
  // An area other than the known ones is refused, with no fallback to one of them.
  reply = call("get_git_change_diff", R"(,"path":)" + file + R"(,"area":"both")");
  EXPECT_EQ(reply.status, 422);

  // The proof was read before the two diff calls and is still accepted, so reading a diff does not
  // make it stale.
  reply = call("stage_git_paths", R"(,"paths":[)" + file + R"(],"expectedProof":)" + proof);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"({"message":"Staged 1 file.","undo":null,"newSha":")"), std::string::npos) << reply.body;
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(answers_["stage_git_paths"].thread, main_thread_);
  }

  // Staging changed the index, so the proof that was good one call earlier no longer matches. The
  // refusal is an object with a kind, which lets the interface tell a stale review from other
  // errors.
  reply = call("unstage_all_git_changes", R"(,"expectedProof":)" + proof);
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"kind":"stalePreview","message":"The working tree changed after it was reviewed. )"
                        R"(Refresh Git and try again.","raw":"","files":[]})");
}

// One hunk staged and unstaged the way the git panel does it: the proof and
// the hunk id come from the panel's own reads, a stale proof is refused with
// the structured failure, and the answers come from the blocking pool.
TEST_F(BridgeSurfaceTest, StagesAndUnstagesOneHunkThroughTheBridge) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv lock_home("QUILLARBOR_HOME", home.path().string());
  qz::testing::GitRepo repo;
  std::string lines;
  for (int line = 1; line <= 20; ++line) lines += "line " + std::to_string(line) + "\n";
  repo.commit_file("notes.txt", lines);
  std::string edited = lines;
  edited.replace(edited.find("line 2\n"), 6, "changed 2");
  edited.replace(edited.find("line 18\n"), 7, "changed 18");
  repo.write("notes.txt", edited);

  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, repo.path().string());
  // Each call names notes.txt as its path; whatever else a command needs comes in as further
  // members that begin with a comma.
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name,
                              R"({"projectPath":)" + project + R"(,"path":"notes.txt")" + arguments + "}", auth());
  };
  // The arguments of a hunk action on the first hunk the panel shows for a side.
  const auto first_hunk = [&](const char* area) {
    // Reads the diff anew on each use, so the hunk id and the proof describe the repository as it
    // is at that moment.
    auto reply = call("get_git_change_diff", std::string(R"(,"area":")") + area + "\"");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto diff = json::parse(reply.body);
    EXPECT_TRUE(diff.has_value());
    const auto& hunks = *diff->find("hunks")->as_array();
    EXPECT_FALSE(hunks.empty()) << reply.body;
    // Produces both arguments a hunk action needs. The id is quoted here because as_string() gives
    // the bare text, while the proof is already JSON.
    return R"(,"hunkId":")" + *hunks.at(0).find("id")->as_string() + R"(","expectedProof":)" +
           json::to_string(*diff->find("proof"));
  };

  // Kept in a variable so that the identical request can be sent again once it is out of date.
  const std::string stage = first_hunk("unstaged");
  auto reply = call("stage_git_hunk", stage);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"({"message":"Staged one hunk in notes.txt.","undo":null,"newSha":")"),
            std::string::npos)
      << reply.body;
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(answers_["stage_git_hunk"].thread, main_thread_);
  }

  // The same request again: the proof it carries is no longer the repository's.
  reply = call("stage_git_hunk", stage);
  // The first request changed the index, so its repetition is stopped by the proof before the hunk
  // id matters.
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"kind":"stalePreview","message":"The working tree changed after it was reviewed. )"
                        R"(Refresh Git and try again.","raw":"","files":[]})");

  // Asks for the staged side this time. The arguments are built before the call, from a state in
  // which one hunk is staged.
  reply = call("unstage_git_hunk", first_hunk("staged"));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("message":"Unstaged one hunk in notes.txt.")"), std::string::npos) << reply.body;
  // A leftover index.lock would make later git commands on this repository fail, so both hunk
  // actions must have cleaned up after themselves.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index.lock"));
  reply = connection.request(http::verb::post, "/ipc/get_git_changes", R"({"projectPath":)" + project + "}", auth());
  // These are counts of files: with both hunks back in the working tree, notes.txt counts once as
  // unstaged and not at all as staged.
  EXPECT_NE(reply.body.find(R"("stagedCount":0,"unstagedCount":1)"), std::string::npos) << reply.body;
}

// The disk pre-check, the low-disk recovery cancel and the installer
// look-up answer through the bridge with their records (null when no
// installer was built).
TEST_F(BridgeSurfaceTest, DiskRecoveryCommandsAnswerThroughTheBridge) {
  qz::testing::ScopedTempDir project;
  TestHttpConnection connection(bridge_->port());
  std::string path;
  json::write_escaped_string(path, project.path().string());
  const auto call = [&](const std::string& name, const std::string& body) {
    return connection.request(http::verb::post, "/ipc/" + name, body, auth());
  };
  // The id is given with spaces, braces and capitals and comes back in the plain lower-case form.
  // No session or preview uses it, so no capability is revoked, and the cancellation still
  // succeeds.
  auto cancelled = call("cancel_session_disk_recovery", R"({"debugSessionId":" {6F1E0C2A-3B4D-4E5F-9A8B-7C6D5E4F3A2B} "})");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body,
            R"({"debugSessionId":"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b","revokedCapabilities":0,"cancelled":true})");
  // An id of blanks is empty after trimming and is refused as not being a UUID.
  auto refused = call("cancel_session_disk_recovery", R"({"debugSessionId":"  "})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, json_text("debugSessionId must be a valid UUID"));

  qz::testing::ScopedTempDir data;
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  // An empty record is enough: what matters to the ownership check is that the id is present among
  // the live sessions.
  state->live_sessions.lock()->emplace("11111111-2222-4333-8444-555555555555", agents::LiveSessionRecord{});
  app_.state().manage(state);
  qz::testing::manage_session_tables(app_.state(), state);
  app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  // The id is in braces here and without them in the table, so it has to be normalised before the
  // lookup; otherwise the owned session would be missed.
  auto owned = call("check_session_disk_space", R"({"debugSessionId":"{11111111-2222-4333-8444-555555555555}",)"
                                                R"("projectPath":)" + path + R"(,"isolation":"shared"})");
  EXPECT_EQ(owned.status, 422);
  EXPECT_EQ(owned.body, json_text("debugSessionOwned: the low-disk session id is already owned by backend state"));
  // The same id as the one cancelled above, now without dashes. The disk check still answers, so
  // cancelling a recovery does not block it. The isolation value is trimmed before it is compared.
  auto checked = call("check_session_disk_space", R"({"debugSessionId":"6F1E0C2A3B4D4E5F9A8B7C6D5E4F3A2B",)"
                                                  R"("projectPath":)" + path + R"(,"isolation":" shared "})");
  EXPECT_EQ(checked.status, 200) << checked.body;
  EXPECT_TRUE(checked.body.starts_with(R"({"debugSessionId":"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b","destinationPath":)"))
      << checked.body;
  // 5368709120 bytes is 5 GiB, 5 times 2^30. Whether there is enough space depends on the machine,
  // so the value of that field is left open.
  EXPECT_NE(checked.body.find(R"("requiredBytes":5368709120,"hasEnoughSpace":)"), std::string::npos) << checked.body;
  // Blanks around the value were accepted above, but a capital letter is not.
  auto bad_isolation = call("check_session_disk_space", R"({"debugSessionId":"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b",)"
                                                        R"("projectPath":)" + path + R"(,"isolation":"Shared"})");
  EXPECT_EQ(bad_isolation.status, 422);
  EXPECT_EQ(bad_isolation.body, json_text("isolation must be either `shared` or `worktree`"));

  auto none = call("find_latest_build_artifact", R"({"projectPath":)" + path + "}");
  EXPECT_EQ(none.status, 200);
  // Not having built anything is a normal answer, null with status 200, and not an error.
  EXPECT_EQ(none.body, "null");
  const auto installer = project.path() / "src-tauri" / "target" / "release" / "bundle" / "deb" / "app.deb";
  // The look-up goes by what is on disk: the same call finds the installer as soon as the file
  // exists in the bundle folder.
  std::filesystem::create_directories(installer.parent_path());
  std::ofstream(installer) << "deb";
  auto found = call("find_latest_build_artifact", R"({"projectPath":)" + path + "}");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, json_text(installer.string()));
}

// The low-disk flow on a real repository: closed sessions' worktrees made by
// the worktree creation are previewed largest first under a token, the
// chosen ones removed (an open one kept), and a token is good for one call.
class DiskCleanupBridgeTest : public BridgeSurfaceTest {
 protected:
  // A lease id of its own per case: a cancelled lease stays cancelled for the
  // life of the process, and the cases share one.
  const std::string debug_id_ = [] {
    // Shared by every object of the fixture in the process, so ids do not repeat. The first is
    // ...7c6d5e4f0001: eight fixed digits and four padded hexadecimal ones fill the twelve of a
    // UUID's last group.
    static int cases = 0;
    return fmt::format("6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f{:04x}", ++cases);
  }();

  void SetUp() override {
    // The window, runtime and bridge come up first. The managed services follow before the test
    // body makes its first call.
    BridgeSurfaceTest::SetUp();
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(data_.path() / "quillarbor.db"));
    // The start-up recovery is marked as done before it is managed, so the commands meet a state
    // in which it has already finished.
    state_->startup_recovery = std::make_shared<agents::StartupRecovery>();
    state_->startup_recovery->done.store(true);
    app_.state().manage(state_);
    app_.state().manage(state_->startup_recovery);
    qz::testing::manage_session_tables(app_.state(), state_);
    // Set on the state as well as managed below, so both ways of reaching the engine lead to the
    // same fake and its list of calls.
    state_->prompt_context_engine = context_engine_;
    app_.state().manage(state_->prompt_context_engine);
    // Built on the same database and lifecycle gate as the rest of the state, so that the commands
    // share one view of sessions and locks.
    app_.state().manage(
        std::make_shared<worktree::WorkspaceWriteGate>(*state_->database, state_->worktree_lifecycle_gate));
    // The fixture keeps its own pointer to the pool, so a test can enter a terminal without
    // starting a process.
    app_.state().manage(terminals_);
  }

  // Registers a clean-up preview of `project` that offered the checkout of
  // `session` (a worktree of `repo`), as the preview command would; its token.
  auto register_preview(const std::filesystem::path& project, const std::string& destination,
                        const qz::testing::GitRepo& repo, const std::filesystem::path& checkout,
                        const std::string& session, std::uint64_t required_bytes) {
    // Goes to the registry directly and so bypasses the choice a preview makes. Tests use it to
    // offer a checkout that a real preview would have left out, and then see whether the execution
    // keeps it.
    worktree::CleanupPreviewRecord record;
    record.debug_session_id = debug_id_;
    record.project_path = std::filesystem::canonical(project).string();
    record.isolation = "shared";
    // An empty destination stands for the project folder itself, in its canonical form.
    record.destination_path = destination.empty() ? record.project_path : destination;
    // Read from the registry's own clock, so the age of the preview is measured against the same
    // source.
    record.created_at = worktree::CleanupPreviewRegistry::shared().now();
    record.candidates.emplace(session, worktree::PreviewedCheckout{repo.path().string(), checkout.string(), session});
    // Has to equal the requiredBytes the later request sends. A request that differs from its
    // preview is turned down, as the isolation case below shows.
    record.required_bytes = required_bytes;
    // The registry is one per process and is shared with the commands behind the bridge, which is
    // how a token made here is known to them.
    return worktree::CleanupPreviewRegistry::shared().register_cleanup_preview(std::move(record));
  }

  // A worktree of `repo` made by the worktree creation, with a closed session row.
  std::filesystem::path closed_worktree_session(const qz::testing::GitRepo& repo, const std::string& id,
                                                const std::optional<std::string>& start) {
    // With no start given the worktree begins at the repository's current commit; "HEAD~1" leaves
    // the newest commit out, which tests use to get a smaller checkout.
    auto made = worktree::create_isolated_worktree(repo.path(), id, start);
    EXPECT_TRUE(made.has_value()) << (made.has_value() ? "" : made.error().message);
    // The expectation above has already failed the test. The empty path keeps made->path from
    // being read from a result that holds an error.
    if (!made.has_value()) return {};
    // The row is what makes the checkout a candidate: status closed, isolation worktree and the
    // path just created. The id also serves as name and branch through ?1.
    auto seeded = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(c,
                                           "INSERT INTO sessions (id, name, project_path, status, created_at, "
                                           "isolation, worktree_path, branch) VALUES (?1, ?1, ?2, 'closed', 't', "
                                           "'worktree', ?3, ?1)",
                                           id, repo.path().string(), made->path),
          "seed: "));
      return {};
    });
    EXPECT_TRUE(seeded.has_value());
    return made->path;
  }

  // A connection of its own per call, opened only once the request is ready:
  // the bridge closes a connection whose first request head comes late.
  qz::testing::HttpReply call(const std::string& name, const std::string& body) {
    // The connection is a temporary that lives until the reply has been read.
    return TestHttpConnection(bridge_->port()).request(http::verb::post, "/ipc/" + name, body, auth());
  }

  static std::string quoted(const std::string& text) {
    std::string out;
    json::write_escaped_string(out, text);
    return out;
  }

  // The request fields both clean-up commands take, for the whole disk.
  std::string request(const std::filesystem::path& project, const std::string& isolation,
                      const std::string& open_ids) const {
    // Leaves the object open, because the preview closes it directly and the execution adds the
    // chosen ids and the token first. 18446744073709551615 is 2^64 - 1, more than any disk can
    // free, so the clean-up never stops early for having enough.
    return std::string(R"({"debugSessionId":")") + debug_id_ + R"(","projectPath":)" + quoted(project.string()) +
           R"(,"isolation":")" + isolation + R"(","openSessionIds":)" + open_ids +
           R"(,"requiredBytes":18446744073709551615)";
  }

  qz::testing::ScopedTempDir data_;
  std::shared_ptr<agents::AppState> state_;
  std::shared_ptr<terminal::TerminalPool> terminals_ = std::make_shared<terminal::TerminalPool>();
  // What the execution refreshes the changed projects through.
  std::shared_ptr<qz::testing::FakePromptContextEngine> context_engine_ =
      std::make_shared<qz::testing::FakePromptContextEngine>();
};

TEST_F(DiskCleanupBridgeTest, PreviewsLargestFirstAndRemovesOnlyWhatWasChosenOnce) {
  // The worktrees are made under this home, so they disappear with it at the end of the test.
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  // Committed second and 256 KiB large. s-big starts from this commit; the others start from
  // HEAD~1 and hold just the README, which makes the size order certain.
  repo.commit_file("big.bin", std::string(256 * 1024, 'x'), "a big file");
  const auto small = closed_worktree_session(repo, "s-shut", "HEAD~1");
  const auto big = closed_worktree_session(repo, "s-big", std::nullopt);
  const auto open = closed_worktree_session(repo, "s-open", "HEAD~1");
  closed_worktree_session(repo, "s-term", "HEAD~1");
  (*terminals_->session_terminals.try_lock())->emplace("s-term", std::vector<std::string>{"t-1"});
  auto context = context_engine_;
  context->config.enabled = true;
  // Entered under the path as given and under its canonical form, since the clean-up may ask by
  // either. Both lead to the same project and workspace.
  context->scopes[repo.path().string()] = {.project_key = "P", .workspace_key = "main"};
  context->scopes[std::filesystem::canonical(repo.path()).string()] = {.project_key = "P", .workspace_key = "main"};
  context->registry = {{"P", "main"}};
  const auto refreshes = [&] {
    // Works on a copy of the recorded calls taken at that moment, and counts those that begin with
    // "refresh", whatever follows.
    const auto calls = context->calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("refresh"); });
  };

  // Must exist before the preview is asked for, since the line about s-term is written while the
  // candidates are chosen.
  log::testing::CaptureLogs logs(log::Level::kInfo);
  auto previewed = call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}");
  ASSERT_EQ(previewed.status, 200) << previewed.body;
  auto preview = json::parse(previewed.body);
  ASSERT_TRUE(preview.has_value());
  // Collected as a list and not a set, because the order of the candidates is part of what is
  // checked.
  std::vector<std::string> offered;
  for (const auto& candidate : *preview->find("candidates")->as_array()) {
    offered.push_back(*candidate.find("sessionId")->as_string());
  }
  // Largest first; the two equal checkouts by id bytes.
  EXPECT_EQ(offered, (std::vector<std::string>{"s-big", "s-open", "s-shut"}));
  // Even all candidates together cannot reach 2^64 - 1 bytes, so the forecast has to be negative.
  EXPECT_FALSE(*preview->find("wouldHaveEnoughSpace")->as_bool());
  // A session whose terminal could still write its checkout is left out, with one line saying why.
  EXPECT_TRUE(logs.contains(log::Level::kInfo,
                            "[disk-cleanup] excluded preview candidate s-term because a workspace writer remains: "
                            "Integrated terminal writer is still active: Cannot start supervised integration while a "
                            "terminal can still write this repository: t-1 (<cwd unavailable>). Stop the terminal, "
                            "wait for confirmed shutdown, and retry."));
  // Ties the execution to exactly this preview; without it nothing can be removed.
  const std::string token = *preview->find("previewToken")->as_string();

  // The choice is untidy on purpose: s-big appears twice, s-open has a leading blank and one id is
  // empty. The result shows s-big removed once, s-open recognised and the empty id dropped.
  const std::string chosen = R"(,"candidateIds":["s-big"," s-open","s-shut","s-big",""],"previewToken":")" + token + "\"}";
  // s-open was offered by the preview but is now named as open, so the execution has to judge
  // again and not rely on the earlier answer.
  auto executed = call("execute_session_disk_cleanup", request(repo.path(), "shared", R"(["s-open"])") + chosen);
  ASSERT_EQ(executed.status, 200) << executed.body;
  auto result = json::parse(executed.body);
  ASSERT_TRUE(result.has_value());
  // The removed ids come in the order they were chosen, and the repeated one is listed once.
  EXPECT_EQ(json::to_string(*result->find("removedSessionIds")), R"(["s-big","s-shut"])");
  EXPECT_EQ(json::to_string(*result->find("skipped")),
            R"([{"sessionId":"s-open","code":"protectedSession","reason":"The session is open or registered in the current app"}])");
  EXPECT_FALSE(std::filesystem::exists(big));
  EXPECT_FALSE(std::filesystem::exists(small));
  EXPECT_TRUE(std::filesystem::exists(open));
  // The removed worktrees changed what the project contains: one refresh
  // of its context, asked for at once (it was missing).
  EXPECT_EQ(refreshes(), 1);
  EXPECT_THAT(context->calls(), ::testing::Contains("refresh now main"));

  // s-open is no longer named as open, so the used token is what stops this call.
  auto again = call("execute_session_disk_cleanup", request(repo.path(), "shared", "[]") + chosen);
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.body, json_text("The cleanup preview expired or was already used; preview again"));

  // A changed isolation uses the token up.
  auto second = json::parse(call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}").body);
  ASSERT_TRUE(second.has_value() && second->find("previewToken") != nullptr);
  // Used twice below: first with another isolation, then with the right one.
  const std::string retry = R"(,"candidateIds":["s-open"],"previewToken":")" +
                            *second->find("previewToken")->as_string() + "\"}";
  // The request is compared with the preview after the token has been taken, so a mismatch spends
  // it. The next call matches in every field and still fails.
  auto changed = call("execute_session_disk_cleanup", request(repo.path(), "worktree", "[]") + retry);
  EXPECT_EQ(changed.body, json_text("The cleanup request no longer matches its preview; create a new preview"));
  auto used = call("execute_session_disk_cleanup", request(repo.path(), "shared", "[]") + retry);
  EXPECT_EQ(used.body, json_text("The cleanup preview expired or was already used; preview again"));
  // None of the refused calls touched the remaining checkout.
  EXPECT_TRUE(std::filesystem::exists(open));
  EXPECT_EQ(refreshes(), 1);  // nothing removed since: no refresh

  // A cancelled recovery refuses new previews.
  EXPECT_EQ(call("cancel_session_disk_recovery", std::string(R"({"debugSessionId":")") + debug_id_ + "\"}").status, 200);
  auto cancelled = call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}");
  // The refusal applies to this debug id for the rest of the process, which is why the fixture
  // gives each case its own.
  EXPECT_EQ(cancelled.body, json_text("cleanupCancelled: this low-disk recovery lease was cancelled"));
}

// A worktree on another filesystem than the one that needs space is never
// offered, and a preview that listed it anyway gets it kept.
TEST_F(DiskCleanupBridgeTest, KeepsWorktreesOfAnotherFilesystem) {
  // The case needs a second filesystem. /dev/shm is normally a memory-backed one on Linux; where
  // it is missing the test is skipped and not failed.
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // Worktrees are made under QUILLARBOR_HOME, so this puts the checkout in /dev/shm while the
  // repository stays in the usual temporary folder.
  qz::testing::ScopedTempDir home(std::filesystem::path("/dev/shm"));
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  const auto elsewhere = closed_worktree_session(repo, "s-shm", std::nullopt);

  auto previewed = json::parse(call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}").body);
  ASSERT_TRUE(previewed.has_value() && previewed->find("candidates") != nullptr);
  // Removing the checkout would free space on the wrong disk, so the preview leaves it out
  // although its session is closed.
  EXPECT_EQ(json::to_string(*previewed->find("candidates")), "[]");

  // Destination and size are taken from the real preview, so the record matches the request in all
  // but the extra candidate. The refusal then concerns that candidate and not the token.
  auto token = register_preview(repo.path(), *previewed->find("destinationPath")->as_string(), repo, elsewhere, "s-shm",
                                *previewed->find("requiredBytes")->as_u64());
  ASSERT_TRUE(token.has_value());

  auto executed = call("execute_session_disk_cleanup", request(repo.path(), "shared", "[]") +
                                                           R"(,"candidateIds":["s-shm"],"previewToken":")" + *token +
                                                           "\"}");
  // A candidate that is kept is not a failed call: the status is 200 and the reason stands in the
  // skipped list.
  ASSERT_EQ(executed.status, 200) << executed.body;
  auto result = json::parse(executed.body);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::to_string(*result->find("skipped")),
            R"([{"sessionId":"s-shm","code":"differentFilesystem","reason":"This checkout would not free space on the required filesystem"}])");
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

// A session closed in this run is still registered with the app: its
// checkout stays, even when the preview offered it.
TEST_F(DiskCleanupBridgeTest, KeepsTheCheckoutOfASessionClosedInThisRun) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  const auto closed_here = closed_worktree_session(repo, "s-closed-here", std::nullopt);
  agents::LiveSessionRecord live;
  // The row in the database says closed and so does this record. Being in the live table at all is
  // what protects the checkout.
  live.project_path = repo.path().string();
  live.worktree_path = closed_here.string();
  live.status = agents::LiveSessionStatus::kClosed;
  state_->live_sessions.lock()->emplace("s-closed-here", live);

  // The largest 64-bit value is what request() sends as requiredBytes, and the two have to agree.
  auto token = register_preview(repo.path(), "", repo, closed_here, "s-closed-here",
                                std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(token.has_value());

  // No id is named as open, so the protection comes from the application's own table and not from
  // what the interface reports.
  auto executed = call("execute_session_disk_cleanup", request(repo.path(), "shared", "[]") +
                                                           R"(,"candidateIds":["s-closed-here"],"previewToken":")" +
                                                           *token + "\"}");
  ASSERT_EQ(executed.status, 200) << executed.body;
  auto result = json::parse(executed.body);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::to_string(*result->find("removedSessionIds")), "[]");
  EXPECT_EQ(json::to_string(*result->find("skipped")),
            R"([{"sessionId":"s-closed-here","code":"protectedSession","reason":"The session is open or registered in the current app"}])");
  EXPECT_TRUE(std::filesystem::exists(closed_here));
}

// A final disk-space check that fails after removals ends the clean-up with
// its text; what was removed stays removed. Here the project the new session
// starts in is the very checkout the clean-up removes.
TEST_F(DiskCleanupBridgeTest, FailsWithTheFinalChecksTextAfterRemovals) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  const auto checkout = closed_worktree_session(repo, "s-project", std::nullopt);

  // The checkout serves as project and as candidate at once. The empty destination makes it the
  // place whose free space is measured too.
  auto token = register_preview(checkout, "", repo, checkout, "s-project", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(token.has_value());

  // The project still exists when the request is checked, so the call gets as far as the removal.
  // The folder is gone when space is measured for the last time.
  auto executed = call("execute_session_disk_cleanup", request(checkout, "shared", "[]") +
                                                           R"(,"candidateIds":["s-project"],"previewToken":")" +
                                                           *token + "\"}");
  EXPECT_EQ(executed.status, 422);
  // The caller gets just the error; the list of what was removed is not part of it.
  EXPECT_EQ(executed.body, json_text("projectPath is not an existing directory"));
  // There is no rollback: the checkout stays removed although the call as a whole failed.
  EXPECT_FALSE(std::filesystem::exists(checkout));
}

// The terminal commands over the bridge, with a real shell: output reaches
// /events, input and resize reach the shell, the seventh is refused, and a
// close leaves neither a listing nor an ownership record.
TEST_F(DiskCleanupBridgeTest, TerminalsThroughTheBridge) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  // A plain sh makes the prompt and the start-up output independent of the user's own shell.
  qz::testing::ScopedEnv shell_env{"SHELL", "/bin/sh"};
  qz::testing::ScopedTempDir project;
  // Subscribed before the terminal exists, so output from the shell's first moment is seen.
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string create_body = R"({"sessionId":"s1","cwd":)" + quoted(project.path().string()) + "}";
  auto created = call("create_terminal", create_body);
  ASSERT_EQ(created.status, 200) << created.body;
  auto info = json::parse(created.body);
  ASSERT_TRUE(info.has_value());
  // Chosen by the backend, so the expected body below is put together from it; what is pinned is
  // the shape and the default name.
  const std::string id = *info->find("id")->as_string();
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","session_id":"s1","name":"Terminal"})");

  // The shell's output so far, decoded from its events, until it holds `needle`.
  std::string printed;
  const auto wait_printed = [&](const std::string& needle) {
    // Text gathers in printed across calls, so a needle split over two events is still found.
    // Nothing is cleared, so a later needle should be one that earlier output cannot contain.
    while (printed.find(needle) == std::string::npos) {
      auto frame = events.next_frame();
      if (!frame) return false;
      // Cuts off the "data: " prefix, so that the JSON object alone is parsed.
      auto event = json::parse(frame->substr(frame->find('{')));
      // Other events share the stream, so those that are not this terminal's output are passed
      // over.
      if (!event.has_value() || *event->find("event")->as_string() != "terminal-output-" + id) continue;
      printed += *event->find("payload")->as_string();
    }
    return true;
  };
  // Inside the raw literal \r is a JSON escape. The shell receives a carriage return, the same as
  // pressing Enter.
  EXPECT_EQ(call("send_terminal_input", R"({"terminalId":")" + id + R"(","data":"echo hi\r"})").body, "null");
  EXPECT_TRUE(wait_printed("hi\r\n"));
  EXPECT_EQ(call("resize_terminal", R"({"terminalId":")" + id + R"(","cols":120,"rows":40})").body, "null");
  EXPECT_EQ(call("send_terminal_input", R"({"terminalId":")" + id + R"(","data":"stty size\r"})").status, 200);
  // stty size prints rows before columns, so the 120 columns and 40 rows set above appear as "40
  // 120". That shows the new size reached the terminal the shell runs on.
  EXPECT_TRUE(wait_printed("40 120"));

  // With the first one this makes six, the most a session may have; the next must be refused.
  for (int more = 0; more < 5; ++more) ASSERT_EQ(call("create_terminal", create_body).status, 200);
  auto seventh = call("create_terminal", create_body);
  EXPECT_EQ(seventh.status, 422);
  EXPECT_EQ(seventh.body, R"("Terminal error: Maximum 6 terminals per session")");

  const auto records = data_dir_.path() / "process-ownership" / "v1";
  const auto record_count = [&] {
    // Counts directory entries. Each running terminal has one ownership record here, and the
    // refused seventh left none.
    return std::distance(std::filesystem::directory_iterator(records), std::filesystem::directory_iterator());
  };
  EXPECT_EQ(record_count(), 6);
  EXPECT_EQ(call("close_terminal", R"({"terminalId":")" + id + R"("})").body, "null");
  // Closing removes the record together with the terminal; a record left behind would claim a
  // process that is gone.
  EXPECT_EQ(record_count(), 5);
  auto listed = call("list_terminals", R"({"sessionId":"s1"})");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.find(id), std::string::npos);
  // The listing separates its entries by commas alone, so four commas mean the five terminals that
  // are left.
  EXPECT_EQ(std::count(listed.body.begin(), listed.body.end(), ','), 4);
  // A closed terminal is treated like one that never existed, and the message names the id that
  // was asked for.
  EXPECT_EQ(call("send_terminal_input", R"({"terminalId":")" + id + R"(","data":"x"})").body,
            R"("Terminal not found: )" + id + "\"");
}

// A terminal working in a session's worktree keeps that checkout out of the
// clean-up, named with its working folder.
TEST_F(DiskCleanupBridgeTest, TerminalInAWorktreeKeepsItFromCleanup) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  repo.commit_file("more.txt", "more\n", "second commit");
  // The worktree gets its own row in the database as a closed session, so the terminal is the only
  // thing that stands in the way of removing it.
  const auto checkout = closed_worktree_session(repo, "s-term", "HEAD~1");
  // A real shell is started in the checkout. The earlier case entered a bare id into the pool, and
  // its message had to say that the folder was unavailable; here the folder is known.
  auto created = call("create_terminal", R"({"sessionId":"s-term","cwd":)" + quoted(checkout.string()) +
                                             R"(,"shell":"/bin/sh","name":"Build"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();

  log::testing::CaptureLogs logs(log::Level::kInfo);
  auto previewed_reply = call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}");
  auto previewed = json::parse(previewed_reply.body);
  ASSERT_TRUE(previewed.has_value() && previewed->find("candidates") != nullptr) << previewed_reply.body;
  // The checkout is not offered at all, so the interface cannot choose it by mistake.
  EXPECT_EQ(json::to_string(*previewed->find("candidates")), "[]");
  EXPECT_TRUE(logs.contains(log::Level::kInfo,
                            "[disk-cleanup] excluded preview candidate s-term because a workspace writer remains: "
                            "Integrated terminal writer is still active: Cannot start supervised integration while a "
                            "terminal can still write this repository: " +
                                id + " (" + std::filesystem::canonical(checkout).string() +
                                "). Stop the terminal, wait for confirmed shutdown, and retry."))
      << ::testing::PrintToString(logs.messages());
  // Stops the shell before the temporary folders under it are removed.
  EXPECT_EQ(call("close_terminal", R"({"terminalId":")" + id + R"("})").body, "null");
}

// Builds through the bridge on a temporary repository: progress and one
// completion per run, a second start of a running id that starts nothing,
// a cancel with proof, a left-behind process that cannot hold a build open,
// a missing folder, and the helpers the interface prepares builds with.
class BuildRunsBridgeTest : public DiskCleanupBridgeTest {
 protected:
  // The payloads of `event` for `entry`, read from the stream until `stop` holds one.
  std::vector<std::string> read_build_events(TestEventStream& events, const std::string& entry,
                                             const std::string& stop) {
    // Reads from a shared stream and drops what belongs to other entries or is not a build event,
    // so a later call for another entry cannot find those events again. If the stream ends first,
    // what was seen so far is returned.
    std::vector<std::string> seen;
    while (true) {
      auto frame = events.next_frame();
      if (!frame) return seen;
      auto event = json::parse(frame->substr(frame->find('{')));
      if (!event.has_value()) continue;
      const std::string name = *event->find("event")->as_string();
      if (!name.starts_with("build-")) continue;
      const std::string payload = json::to_string(*event->find("payload"));
      // The closing quote is part of the search, so b1 does not match an entry such as b10.
      if (payload.find(R"("entryId":")" + entry + "\"") == std::string::npos) continue;
      seen.push_back(name + " " + payload);
      if (name == stop) return seen;
    }
  }
  std::string start(const std::string& entry, const std::string& command, const std::string& dir,
                    const std::string& session = "s1") {
    // Returns the body alone: "null" for an accepted start, otherwise the error as a JSON string.
    // The command and folder are escaped, since they may hold quotes.
    return call("start_build", R"({"sessionId":")" + session + R"(","entryId":")" + entry + R"(","command":)" +
                                   quoted(command) + R"(,"workingDir":)" + quoted(dir) + "}")
        .body;
  }
  json::Value status(const std::string& entry) {
    // value() throws when the answer is not JSON, which ends the test at once.
    return json::parse(call("build_status", R"({"entryId":")" + entry + R"("})").body).value();
  }
  std::size_t build_records() {
    const auto records = data_dir_.path() / "process-ownership" / "v1";
    std::error_code error;
    // The folder may not exist before the first process is recorded; that counts as no records and
    // is not an error.
    if (!std::filesystem::is_directory(records, error)) return 0;
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
      // Terminals keep their records in the same folder, so the files are told apart by their
      // content.
      found += qz::testing::read_text_file(entry.path()).find("build_process_group") != std::string::npos ? 1 : 0;
    }
    return found;
  }
};

TEST_F(BuildRunsBridgeTest, StartCancelAndStatusOnARealRepository) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  const std::string dir = repo.path().string();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");

  // An entry that was never started has no status; the answer is null and not an error.
  EXPECT_EQ(call("build_status", R"({"entryId":"b1"})").body, "null");
  // One line of output, a pause, then exit code 3, so that progress is reported before the run
  // fails.
  EXPECT_EQ(start("b1", "echo compiling; sleep 1; exit 3", dir), "null");
  auto seen = read_build_events(events, "b1", "build-complete");
  // At least one progress event and the completion; how many progress events come in between
  // depends on timing.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().starts_with(
      R"(build-progress {"sessionId":"s1","entryId":"b1","phase":"Compiling","lastLine":"compiling","elapsedMs":)"))
      << seen.front();
  // A failing build is an ordinary completion that carries its exit code. No artifact is looked
  // for in a result here, so the path is null.
  EXPECT_EQ(seen.back(), R"(build-complete {"sessionId":"s1","entryId":"b1","success":false,"exitCode":3,)"
                         R"("artifactPath":null})");
  auto finished = status("b1");
  EXPECT_EQ(*finished.find("status")->as_string(), "failed");
  // The log holds what the command printed and nothing added by the runner.
  EXPECT_EQ(json::to_string(*finished.find("recentLog")), R"(["compiling"])");
  // The elapsed time counts from the start to each call, also once the run has ended.
  // Both counts are whole milliseconds of the monotonic clock, and the second
  // call starts at least 2 ms after the first one answered, so it reads a
  // larger count however slowly the machine runs.
  const auto at_end = finished.find("elapsedMs")->as_u64().value();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(status("b1").find("elapsedMs")->as_u64().value(), at_end);

  // The entry id can be used again once its run has ended.
  EXPECT_EQ(start("b1", "echo running; sleep 30", dir), "null");
  // Waits until the run has reported itself, so the second start below meets a build that is
  // really running.
  seen = read_build_events(events, "b1", "build-progress");
  // A repeated start is accepted quietly with null. The single ownership record below shows that
  // no second process group came of it.
  EXPECT_EQ(start("b1", "echo again", dir), "null");
  EXPECT_EQ(build_records(), 1u);
  EXPECT_EQ(call("cancel_build", R"({"entryId":"b1"})").body, "null");
  seen = read_build_events(events, "b1", "build-complete");
  // The process was stopped and did not exit by itself, so there is no exit code to report.
  EXPECT_EQ(seen.back(), R"(build-complete {"sessionId":"s1","entryId":"b1","success":false,"exitCode":null,)"
                         R"("artifactPath":null})");
  auto cancelled = status("b1");
  EXPECT_EQ(*cancelled.find("phase")->as_string(), "Cancelled");
  // The text is written after the group has stopped, so it doubles as the proof that nothing of
  // the build is still running. The ownership record is gone as well.
  EXPECT_EQ(*cancelled.find("lastLine")->as_string(), "Build cancelled after its process group stopped.");
  EXPECT_EQ(build_records(), 0u);

  // The shell starts a sleeper in the background, prints its process id and exits with 0. The
  // sleeper keeps the output open, so a runner that waited for the end of the output would hang
  // for 1000 seconds.
  EXPECT_EQ(start("bg", "sleep 1000 & echo $!", dir), "null");
  seen = read_build_events(events, "bg", "build-complete");
  EXPECT_EQ(seen.back(), R"(build-complete {"sessionId":"s1","entryId":"bg","success":true,"exitCode":0,)"
                         R"("artifactPath":null})");
  // The first log line is the sleeper's process id, as printed by echo $!.
  const pid_t sleeper = std::stoi(*status("bg").find("recentLog")->as_array()->at(0).as_string());
  // Killed with the build; the reaper collects it soon after.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Signal 0 delivers nothing and just asks whether the process exists. A killed process exists
  // until its parent collects it, so the check is repeated for up to 30 seconds.
  while (::kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(sleeper, 0), 0);

  const std::string missing = (repo.path() / "missing").string();
  // The start itself is rejected, and a completion event is sent as well, so an interface that
  // waits for events does not wait for ever.
  EXPECT_EQ(start("m1", "true", missing), "\"failed to start build: No such file or directory (os error 2)\"");
  seen = read_build_events(events, "m1", "build-complete");
  EXPECT_EQ(seen.back(), R"(build-complete {"sessionId":"s1","entryId":"m1","success":false,"exitCode":null,)"
                         R"("artifactPath":null})");

  const std::string project = R"({"projectPath":)" + quoted(dir) + "}";
  // The repository holds nothing but a README, so neither a stack nor commands nor quality gates
  // are found.
  EXPECT_EQ(call("detect_run_build_commands", project).body, R"({"stack":[],"run":null,"build":null})");
  EXPECT_EQ(call("detect_loop_quality_gates", project).body, "[]");
  const auto signature = call("git_build_signature", R"({"dir":)" + quoted(dir) + "}").body;
  // The beginning of the signature is left open and its end is pinned. A folder that is no
  // repository has no git signature and answers null.
  EXPECT_TRUE(signature.ends_with(R"(:30406ea523c53def")")) << signature;
  EXPECT_EQ(call("git_build_signature", R"({"dir":)" + quoted(home.path().string()) + "}").body, "null");
  // The configured folder equals the project, and the checkout is given as a different folder. The
  // answer is the checkout in canonical form, so a build set up for the project runs in the
  // session's own copy.
  EXPECT_EQ(call("resolve_run_build_working_dir", R"({"projectPath":)" + quoted(dir) + R"(,"configuredWorkingDir":)" +
                                                      quoted(dir) + R"(,"checkoutPath":)" +
                                                      quoted(home.path().string()) + "}")
                .body,
            quoted(std::filesystem::canonical(home.path()).string()));
  qz::testing::ScopedTempDir empty;
  // For a folder without git the signature is taken from the files and marked with "fs:"; an empty
  // folder gives a fixed value.
  EXPECT_EQ(call("workspace_build_signature", R"({"projectPath":)" + quoted(empty.path().string()) + "}").body,
            R"("fs:bd60acb658c79e45")");
}

// A build running in a closed session's worktree keeps that checkout out of
// the clean-up; a build beside it, in a sibling whose name merely begins
// with the checkout's, does not.
TEST_F(BuildRunsBridgeTest, ABuildInAWorktreeKeepsItFromCleanup) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  repo.commit_file("more.txt", "more\n", "second commit");
  const auto checkout = closed_worktree_session(repo, "s-build", "HEAD~1");
  // For a checkout named X this is X-2 in the same parent folder. Comparing the paths as plain
  // text would take it for something inside X.
  const auto sibling = checkout.parent_path() / (checkout.filename().string() + "-2");
  std::filesystem::create_directories(sibling);
  // Runs under another session's name, so a block could come from the working folder alone.
  ASSERT_EQ(start("sib", "sleep 30", sibling.string(), "other"), "null");
  log::testing::CaptureLogs logs(log::Level::kInfo);
  const auto kept_reply = call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}");
  auto kept = json::parse(kept_reply.body);
  ASSERT_TRUE(kept.has_value() && kept->find("candidates") != nullptr) << kept_reply.body;
  // The checkout is still offered while the sibling's build runs.
  EXPECT_NE(json::to_string(*kept->find("candidates")), "[]");

  // A second build, this time inside the checkout. The first one keeps running, so the change in
  // the answer is due to this one.
  ASSERT_EQ(start("in", "sleep 30", checkout.string(), "other"), "null");
  auto previewed = json::parse(call("preview_session_disk_cleanup", request(repo.path(), "shared", "[]") + "}").body);
  ASSERT_TRUE(previewed.has_value() && previewed->find("candidates") != nullptr);
  EXPECT_EQ(json::to_string(*previewed->find("candidates")), "[]");
  EXPECT_TRUE(logs.contains(log::Level::kInfo,
                            "[disk-cleanup] excluded preview candidate s-build because a workspace writer remains: A "
                            "running build can still write this checkout: in (session other, cwd " +
                                checkout.string() + ")"))
      << ::testing::PrintToString(logs.messages());
  // Both commands would sleep for 30 seconds; they are cancelled before the folders they run in
  // are removed.
  EXPECT_EQ(call("cancel_build", R"({"entryId":"in"})").body, "null");
  EXPECT_EQ(call("cancel_build", R"({"entryId":"sib"})").body, "null");
}

// The evidence reads answer from the pool with their records; the run
// listing reads the main database of the shared state.
TEST_F(BridgeSurfaceTest, GitEvidenceCommandsAnswerThroughTheBridge) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first commit");
  // feature ends up one commit ahead of main, which gives the evidence below a known size.
  repo.git("checkout -q -b feature");
  repo.commit_file("b.txt", "two\n", "second commit");
  TestHttpConnection connection(bridge_->port());
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  const auto call = [&](const std::string& command, const std::string& body) {
    auto reply = connection.request(http::verb::post, "/ipc/" + command, body, auth());
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    // On an answer that is not JSON the expectation above fails, and a null value is returned in
    // place of reading an empty result.
    return parsed.value_or(json::Value());
  };

  // The limit of one equals the number of commits on feature since main, so the list is full but
  // not cut short.
  auto evidence = call("get_merge_handover_git_evidence",
                       R"({"worktreePath":)" + path +
                           R"(,"expectedSourceBranch":"feature","baseBranch":"main","maxCommits":1})");
  ASSERT_NE(evidence.find("commits"), nullptr);
  EXPECT_EQ(evidence.find("commits")->as_array()->size(), 1u);
  EXPECT_EQ(*evidence.find("commitsTruncated")->as_bool(), false);

  // HEAD is the commit that added b.txt with a single line: one insertion, no deletion, one file.
  auto stat = call("commit_stat", R"({"projectPath":)" + path + R"(,"hash":"HEAD"})");
  EXPECT_EQ(json::to_string(stat), R"({"files":[{"path":"b.txt","insertions":1,"deletions":0,"binary":false}],)"
                               R"("insertions":1,"deletions":0,"totalFiles":1})");

  // The same folder is given as project and as worktree, and it has no uncommitted changes, so
  // there is nothing to show.
  auto diff = call("worktree_diff", R"({"projectPath":)" + path + R"(,"worktreePath":)" + path + "}");
  EXPECT_EQ(diff.find("files")->as_array()->size(), 0u);

  // A refusal is the plain message.
  auto refused = connection.request(http::verb::post, "/ipc/get_merge_handover_git_evidence",
                                    R"({"worktreePath":)" + path +
                                        R"(,"expectedSourceBranch":"main","baseBranch":"main","maxCommits":1})",
                                    auth());
  EXPECT_EQ(refused.status, 422);
  // The caller expected main while the worktree is on feature. Evidence about a branch that is no
  // longer checked out would be misleading, so the call is refused.
  EXPECT_EQ(refused.body, json_text("The source worktree moved from main to feature"));

  qz::testing::ScopedTempDir data;
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  // Managed this late because the git reads above worked without it; the run listing is the one
  // that needs the database.
  app_.state().manage(state);
  app_.state().manage(
      std::make_shared<orchestration::OrchestrationService>(*state->database, state->worktree_lifecycle_gate));
  auto runs = call("orchestration_list_nonterminal_runs", R"({"projectPath":null})");
  ASSERT_NE(runs.as_array(), nullptr);
  // The database is new, so the listing must be an empty array and not null.
  EXPECT_TRUE(runs.as_array()->empty());
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(answers_["orchestration_list_nonterminal_runs"].thread, main_thread_);
  }
}

// The commit button and the discard of an untracked file through the
// bridge: each passes back what the change list showed, and a stale review
// is refused with the GitOpError object.
TEST_F(BridgeSurfaceTest, CommitAndDiscardThroughTheBridge) {
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data_dir_.path().string());
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  // The new content is staged in the next step, while draft.txt stays untracked: one file for the
  // commit and one for the discard.
  repo.write("a.txt", "two\n");
  repo.git("add a.txt");
  repo.write("draft.txt", "scratch\n");

  TestHttpConnection connection(bridge_->port());
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  const auto call = [&](const std::string& name, const std::string& more) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + more + "}", auth());
  };
  // Returns the member as JSON text. Strings keep their quotes, so the result can be put straight
  // into the next body.
  const auto member = [](const std::string& body, const char* key) {
    auto value = json::parse(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value.has_value() && value->find(key) ? json::to_string(*value->find(key)) : std::string("null");
  };

  const auto proof = member(call("get_git_changes", "").body, "proof");
  // The two ids come out of the proof and fix what is being committed: the parent commit and the
  // tree of staged files.
  const auto commit = R"(,"message":"Update a","amend":false,"expectedHeadSha":)" + member(proof, "headSha") +
                      R"(,"expectedIndexTreeSha":)" + member(proof, "indexTreeSha");
  auto reply = call("commit_staged", commit);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.body.starts_with(R"({"message":"Committed the staged changes.","undo":{"op":"commit",)"))
      << reply.body;
  // The first commit moved HEAD, so the identical request no longer describes the repository. A
  // double click therefore cannot commit twice.
  reply = call("commit_staged", commit);
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body,
            R"({"kind":"stalePreview","message":"HEAD or the staged-file selection changed after review. Refresh Git )"
            R"(and try again.","raw":"","files":[]})");

  // The preview looks at one file and returns what the deletion must present: a proof of the
  // repository and the identity of the file itself.
  reply = call("discard_git_path_preview", R"(,"path":"draft.txt")");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The body of the preview is read while the arguments are built, before the new answer replaces
  // reply. An untracked file cannot be brought back by git, hence the separate confirmation.
  reply = call("discard_git_path", R"(,"path":"draft.txt","confirmedUntrackedDelete":true,"expectedProof":)" +
                                       member(reply.body, "proof") +
                                       R"(,"expectedTargetIdentity":)" + member(reply.body, "targetIdentity"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(member(reply.body, "message"), R"("Discarded changes in draft.txt.")");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "draft.txt"));
}

// A merge with three conflicts settled through the bridge the way the
// conflict editor does it: each call passes back the proof of the state the
// previous one answered; a stale proof is refused with the GitOpError object.
TEST_F(BridgeSurfaceTest, MergeConflictsAreResolvedAndAbortedThroughTheBridge) {
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data_dir_.path().string());
  qz::testing::GitRepo repo;
  // All three files change on both branches from a common base, so the merge cannot settle any of
  // them itself.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.commit_file(name, "base\n");
  repo.git("checkout -q -b feature");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.commit_file(name, "theirs\n");
  repo.git("checkout -q main");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.commit_file(name, "ours\n");
  // A merge with conflicts ends with a failure status. The "|| true" turns that into success,
  // since the conflict is what the set-up is after.
  repo.git("merge -q feature >/dev/null 2>&1 || true");

  TestHttpConnection connection(bridge_->port());
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  const auto call = [&](const std::string& name, const std::string& more) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + more + "}", auth());
  };
  // Takes the proof out of whichever answer is given, so each step can hand on the state that the
  // previous one left.
  const auto proof_of = [](const qz::testing::HttpReply& reply) {
    auto state = json::parse(reply.body);
    EXPECT_TRUE(state.has_value()) << reply.body;
    return state.has_value() && state->find("proof") ? json::to_string(*state->find("proof")) : std::string("null");
  };

  auto reply = call("get_conflict_state", "");
  EXPECT_EQ(reply.body, R"({"inProgress":true,"kind":"merge","conflictedFiles":["a.txt","b.txt","c.txt"]})");
  reply = call("get_merge_conflict_state", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Used for the first resolution and then, on purpose, once more after it has become outdated.
  const auto first = proof_of(reply);

  reply = call("conflict_file_versions", R"(,"file":"a.txt","expectedProof":)" + first);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // All three sides of the conflict are returned, so the editor can show the common base next to
  // both changes.
  EXPECT_NE(reply.body.find(R"("ours":"ours\n","theirs":"theirs\n","base":"base\n")"), std::string::npos) << reply.body;

  reply = call("resolve_conflict_file", R"(,"file":"a.txt","resolution":"ours","expectedProof":)" + first);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // a.txt leaves the list as soon as it is settled, and the answer carries a new proof for the
  // next step.
  EXPECT_NE(reply.body.find(R"("conflictedFiles":["b.txt","c.txt"])"), std::string::npos) << reply.body;
  const auto second = proof_of(reply);

  // b.txt is still in conflict, so the request would be valid but for its proof, which dates from
  // before a.txt was settled.
  reply = call("resolve_conflict_file", R"(,"file":"b.txt","resolution":"theirs","expectedProof":)" + first);
  EXPECT_EQ(reply.status, 422);
  EXPECT_TRUE(reply.body.starts_with(R"({"kind":"stalePreview","message":"The pending merge or its resolved files )"))
      << reply.body;

  reply = call("resolve_conflict_file", R"(,"file":"b.txt","resolution":"theirs","expectedProof":)" + second);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The manual resolution brings its own content. Its proof comes from the answer for b.txt, read
  // before reply is overwritten.
  reply = call("resolve_conflict_file",
               R"(,"file":"c.txt","resolution":"manual","content":"both\n","expectedProof":)" + proof_of(reply));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // No file is in conflict any more, yet the kind is still merge: the merge is not concluded until
  // it is committed, so it can still be aborted.
  EXPECT_NE(reply.body.find(R"("kind":"merge","conflictedFiles":[])"), std::string::npos) << reply.body;
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "a.txt"), "ours\n");
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "b.txt"), "theirs\n");
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "c.txt"), "both\n");

  // Aborting needs a current proof too, because it throws away the three resolutions.
  reply = call("abort_merge_guarded", R"(,"expectedProof":)" + proof_of(reply));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.body.starts_with("{\"message\":\"Merge aborted \u2014 the pre-merge checkout was restored.\""))
      << reply.body;
  // b.txt had been set to the other side and is back at main's version, so the resolutions are
  // gone and not just the merge marker.
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "b.txt"), "ours\n");
  EXPECT_EQ(call("get_conflict_state", "").body, R"({"inProgress":false,"kind":"none","conflictedFiles":[]})");
}

// The reclaim commands evaluate a real repository's managed worktrees
// against the session rows of the main database, and remove only what that
// fresh evaluation and the removal itself prove reclaimable.
TEST_F(BridgeSurfaceTest, WorktreeReclaimCommandsThroughTheBridge) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"QUILLARBOR_HOME", home.path().string()};
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first commit");
  const auto add_worktree = [&](const std::string& branch) {
    // Uses the product's own path layout, so that the worktrees lie where the reclaim commands
    // look for managed ones.
    const auto path = worktree::session_worktree_path(home.path() / "worktrees", repo.path(), branch);
    std::filesystem::create_directories(path.parent_path());
    repo.git("worktree add -q -b " + branch + " " + qz::testing::shell_quote(path.string()));
    // Published for all three, so that differences in the result come from their state and not
    // from a missing proof.
    EXPECT_TRUE(worktree::publish_cleanup_proof(path).has_value());
    return path;
  };
  const auto done = add_worktree("done");
  const auto edited = add_worktree("edited");
  const auto busy = add_worktree("busy");
  // Changes a tracked file without committing it. This worktree gets no session row, so
  // uncommitted work is the reason it is kept.
  std::ofstream(edited / "README.md") << "edited\n";

  qz::testing::ScopedTempDir data;
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  auto seeded = state->database->with_connection([&](storage::Connection& c) -> Result<void> {
    // One closed session for done and one idle session for busy. The idle status is what marks its
    // checkout as in use.
    for (const auto& [id, status, worktree] : {std::tuple{"s-done", "closed", done}, std::tuple{"s-busy", "idle", busy}}) {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(c,
                                           "INSERT INTO sessions (id, name, project_path, status, created_at, "
                                           "isolation, worktree_path) VALUES (?1, ?1, ?2, ?3, 't', 'worktree', ?4)",
                                           std::string(id), repo.path().string(), std::string(status),
                                           worktree.string()),
          "seed: "));
    }
    return {};
  });
  ASSERT_TRUE(seeded.has_value());
  app_.state().manage(state);
  qz::testing::manage_session_tables(app_.state(), state);
  app_.state().manage(std::make_shared<worktree::WorktreeService>(*state->database));

  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& command, const std::string& body) {
    return connection.request(http::verb::post, "/ipc/" + command, body, auth());
  };
  const auto quoted = [](const std::filesystem::path& path) {
    std::string text;
    json::write_escaped_string(text, path.string());
    return text;
  };
  const std::string project = quoted(repo.path());

  auto listed = json::parse(call("list_reclaimable_worktrees", R"({"projectPath":)" + project + "}").body);
  ASSERT_TRUE(listed.has_value() && listed->as_array() != nullptr);
  std::map<std::string, std::string> states;
  for (const auto& record : *listed->as_array()) {
    // Keyed by path, so the order of the listing does not matter. State and reason are joined to
    // let one comparison cover both.
    states[*record.find("worktreePath")->as_string()] =
        *record.find("state")->as_string() + " " + json::to_string(*record.find("reason"));
  }
  // A reclaimable worktree has no reason, which shows as null. The two kept ones say why in words
  // meant for the user.
  EXPECT_EQ(states, (std::map<std::string, std::string>{
                        {done.string(), "reclaimable null"},
                        {edited.string(), "keptDirty \"This checkout has uncommitted work \u2014 it is the only copy.\""},
                        {busy.string(), "inUse \"A session is still using this checkout.\""}}));

  // The preview adds the branch and the closed session, found through the row that names this
  // path.
  auto preview = call("preview_worktree_reclaim", R"({"projectPath":)" + project + R"(,"worktreePath":)" + quoted(done) + "}");
  EXPECT_NE(preview.body.find(R"("branch":"done","sessionId":"s-done","sessionName":"s-done")"), std::string::npos)
      << preview.body;
  // The path given is the repository's main checkout, which is not a managed worktree and so never
  // a candidate.
  EXPECT_EQ(call("preview_worktree_reclaim", R"({"projectPath":)" + project + R"(,"worktreePath":)" + project + "}").body,
            "null");

  EXPECT_EQ(call("list_reclaimable_worktrees", R"({"projectPath":"/no/such/project"})").body, "[]");

  // A request of two values is refused before anything is removed.
  auto refused = call("reclaim_worktrees", R"({"requests":[[)" + project + "," + quoted(done) + "]]}");
  EXPECT_EQ(refused.status, 422);
  // The one request in that call was malformed, and decoding comes before any work, so the
  // reclaimable worktree is still there.
  EXPECT_TRUE(std::filesystem::exists(done));

  // Three requests in two notations: done as an object, done again as an array whose third value
  // is null, and busy. The second one has to see the state the first one left.
  auto reclaimed = call("reclaim_worktrees", R"({"requests":[{"projectPath":)" + project + R"(,"worktreePath":)" +
                                                 quoted(done) + R"(},[)" + project + "," + quoted(done) +
                                                 R"(,null],{"projectPath":)" + project + R"(,"worktreePath":)" +
                                                 quoted(busy) + "}]}");
  EXPECT_EQ(reclaimed.status, 200);
  auto result = json::parse(reclaimed.body);
  ASSERT_TRUE(result.has_value());
  // One removed and two kept add up to the three requests, so a repeated request counts as kept
  // and is not dropped.
  EXPECT_EQ(*result->find("removedCount")->as_u64(), 1u);
  EXPECT_EQ(*result->find("keptCount")->as_u64(), 2u);
  const auto& items = *result->find("items")->as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(*items[0].find("removed")->as_bool());
  // The worktree was evaluated again for this request. It was gone by then, so it is reported as
  // no longer registered.
  EXPECT_EQ(*items[1].find("reason")->as_string(), "This checkout is no longer registered.");
  EXPECT_EQ(*items[2].find("reason")->as_string(), "A session is still using this checkout.");
  EXPECT_FALSE(std::filesystem::exists(done));
  EXPECT_TRUE(std::filesystem::exists(busy));

  // Without a project, every project of the session rows is evaluated.
  auto all = json::parse(call("list_reclaimable_worktrees", "{}").body);
  ASSERT_TRUE(all.has_value() && all->as_array() != nullptr);
  // edited and busy are left after the removal of done.
  EXPECT_EQ(all->as_array()->size(), 2u);
}

TEST_F(BridgeSurfaceTest, EventsFromTheRuntimeReachOnlyTheirWindow) {
  TestEventStream main_stream(bridge_->port(), bridge_->token(), "main");
  TestEventStream splash_stream(bridge_->port(), bridge_->token(), "splash");
  // Posted to the runtime, so the events start on a thread other than the main loop's. Both are
  // sent in one task, which fixes their order.
  boost::asio::post(runtime_->executor(), [app = app_] {
    app.emit_json_to("main", "session-start-progress-1", R"({"stage":"Ready"})");
    app.emit_json("marker", "null");
  });
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"session-start-progress-1","payload":{"stage":"Ready"}})");
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"marker","payload":null})");
  // The marker is the first frame this window sees. Since it was sent after the event for main,
  // that event did not come here; no waiting time is needed to show it.
  EXPECT_EQ(splash_stream.next_frame(), R"(data: {"event":"marker","payload":null})");
}

// The activity history stores and lists through the bridge; a checkpoint
// reset of a session nobody knows is refused with the structured error.
TEST_F(BridgeSurfaceTest, GitActivityAndCheckpointCommandsAnswerThroughTheBridge) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data.path().string());
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  // The database is new, so no session is known to it; the reset further down relies on that.
  app_.state().manage(state);
  app_.state().manage(std::make_shared<worktree::WorktreeService>(*state->database));
  app_.state().manage(
      std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  qz::testing::manage_session_tables(app_.state(), state);
  state->prompt_context_engine = std::make_shared<qz::testing::FakePromptContextEngine>();
  app_.state().manage(state->prompt_context_engine);
  TestHttpConnection connection(bridge_->port());

  auto recorded = connection.request(
      http::verb::post, "/ipc/record_git_operation",
      R"({"input":{"projectPath":"/p","operation":"commit","status":"succeeded","message":"Committed."}})", auth());
  ASSERT_EQ(recorded.status, 200) << recorded.body;
  // The record was stored without an undo token, so there is nothing to recover the operation
  // from.
  EXPECT_NE(recorded.body.find(R"("recoveryStatus":"unavailable")"), std::string::npos) << recorded.body;
  auto listed = connection.request(http::verb::post, "/ipc/list_git_operations", R"({"projectPath":"/p"})", auth());
  ASSERT_EQ(listed.status, 200);
  // /p is no real folder. The history is kept by project path alone and does not look at the
  // repository.
  EXPECT_EQ(json::parse(listed.body).value().as_array()->size(), 1u);

  auto refused = connection.request(http::verb::post, "/ipc/revert_worktree_checkpoint",
                                    R"({"sessionId":"gone","projectPath":"/p","worktreePath":"/p/wt","branch":"b",)"
                                    R"("sha":"HEAD","expectedHead":"abc"})",
                                    auth());
  EXPECT_EQ(refused.status, 422);
  // The lookup of the session comes before any git command, so neither the missing folder nor the
  // incomplete commit id is mentioned.
  EXPECT_EQ(refused.body, R"({"kind":"protectedBranch","message":"Reset is unavailable because the closed session )"
                          R"(no longer exists.","raw":"","files":[]})");

  // A clone URL that git would read as an option runs nothing.
  std::string parent;
  json::write_escaped_string(parent, data.path().string());
  // Would be created by the touch command in the URL if git took the text for an option. Its
  // absence at the end shows that nothing ran.
  const auto marker = data.path() / "ran";
  std::string url;
  json::write_escaped_string(url, "--upload-pack=touch " + marker.string());
  auto clone = connection.request(http::verb::post, "/ipc/clone_from_git",
                                  R"({"repoUrl":)" + url + R"(,"projectPath":)" + parent +
                                      R"(,"projectName":"copy","installDeps":false,"generateClaudeMd":false})",
                                  auth());
  EXPECT_EQ(clone.status, 422);
  // The backslashes are part of the raw literal: json_text() does not escape, and the message
  // itself contains quotes.
  EXPECT_EQ(clone.body, json_text(R"(Repository URL must not start with \"-\")"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// An unused orchestration reservation is released through the bridge: the
// owner may come as an object or as [runId, stepId, attempt]; a bad id or
// purpose is refused before anything is touched.
TEST_F(BridgeSurfaceTest, OrchestrationReservationReleaseAnswersThroughTheBridge) {
  auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  app_.state().manage(state);
  TestHttpConnection connection(bridge_->port());
  const auto release = [&](const std::string& body) {
    return connection.request(http::verb::post, "/ipc/orchestration_release_agent_session_reservation", body, auth());
  };
  const std::string id = R"("sessionId":"3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b")";

  // Two notations and two attempt numbers. Nothing was ever reserved, and both answers are null:
  // releasing an absent reservation succeeds.
  for (const std::string owner : {R"({"runId":"r1","stepId":"s1","attempt":1})", R"(["r1","s1",2])"}) {
    auto released = release("{" + id + R"(,"owner":)" + owner + R"(,"purpose":"agent_turn"})");
    EXPECT_EQ(released.status, 200) << released.body;
    EXPECT_EQ(released.body, "null");
  }

  // The owner and the purpose are valid here, so the refusal is about the session id alone.
  auto not_uuid = release(R"({"sessionId":"abc","owner":["r1","s1",1],"purpose":"agent_turn"})");
  EXPECT_EQ(not_uuid.status, 422);
  EXPECT_EQ(not_uuid.body, json_text("Orchestration sessionId must be a valid UUID"));

  // The first is not a purpose this command takes; the second differs from a valid one by its
  // capital letter.
  for (const std::string purpose : {"private_review", "Agent_turn"}) {
    auto refused = release("{" + id + R"(,"owner":["r1","s1",1],"purpose":")" + purpose + R"("})");
    EXPECT_EQ(refused.status, 422) << purpose;
    EXPECT_NE(refused.body.find("invalid args `purpose` for command "
                                "`orchestration_release_agent_session_reservation`"),
              std::string::npos)
        << refused.body;
  }

  // A release while the session's lifecycle is changing is refused at once.
  auto held = agents::begin_session_lifecycle_transition(state->lifecycle_transitions,
                                                         "3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b");
  // The transition is held until the end of the test, so it is still in force when the release
  // below is tried.
  ASSERT_TRUE(held.has_value());
  // The id, the owner and the purpose are all acceptable, so the lifecycle transition is what
  // turns the call down. It is answered at once and does not wait for the transition to end.
  auto busy = release("{" + id + R"(,"owner":["r1","s1",1],"purpose":"workspace_materialization"})");
  EXPECT_EQ(busy.status, 422);
  EXPECT_EQ(busy.body, json_text("A lifecycle transition is already in progress for session "
                                 "3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b"));
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// A commit of every change, its undo, and the recovery of a recorded
// commit, each through the bridge on a real repository.
TEST_F(BridgeSurfaceTest, GuardedCommitUndoAndRecoveryAnswerThroughTheBridge) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data.path().string());
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  app_.state().manage(state);
  app_.state().manage(
      std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  state->prompt_context_engine = std::make_shared<qz::testing::FakePromptContextEngine>();
  app_.state().manage(state->prompt_context_engine);
  app_.state().manage(std::make_shared<worktree::WorktreeService>(*state->database));
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  // Edited but not staged. The commit below still picks it up, since this command commits all
  // changes.
  repo.write("a.txt", "b\n");
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + arguments + "}", auth());
  };

  auto committed = call("git_commit", R"(,"message":"Save")");
  ASSERT_EQ(committed.status, 200) << committed.body;
  auto result = json::parse(committed.body);
  ASSERT_TRUE(result.has_value());
  const auto* undo = result->find("undo");
  ASSERT_NE(undo, nullptr);
  // Kept as JSON text, since it is needed in two forms: as an object for the undo and as a string
  // for the activity history.
  const std::string token = json::to_string(*undo);
  EXPECT_NE(committed.body.find(R"("message":"Committed on \"main\". Nothing was merged.")"), std::string::npos);

  // The tree has no changes after the first commit, and an empty commit is refused with a kind of
  // its own.
  auto refused = call("git_commit", R"(,"message":"Again")");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"kind":"nothingToCommit","message":"There's nothing new to commit.","raw":"","files":[]})");

  auto undone = call("undo_git_op_guarded", R"(,"token":)" + token);
  ASSERT_EQ(undone.status, 200) << undone.body;
  // The undo offers no undo of its own.
  EXPECT_NE(undone.body.find(R"("undo":null)"), std::string::npos) << undone.body;

  // The same token again is stale; recorded in the activity history, its
  // recovery is refused by the undo and the record ends "rejected".
  auto stale = call("undo_git_op_guarded", R"(,"token":)" + token);
  EXPECT_EQ(stale.status, 422);
  EXPECT_NE(stale.body.find(R"("kind":"unsafeUndo")"), std::string::npos) << stale.body;
  std::string escaped_token;
  // The history takes the token as a text field, undoTokenJson, so the JSON is escaped once more
  // into a string. Passed as an object it would have the wrong type.
  json::write_escaped_string(escaped_token, token);
  auto recorded = connection.request(http::verb::post, "/ipc/record_git_operation",
                                     R"({"input":{"projectPath":)" + path + R"(,"operation":"commit",)"
                                     R"("status":"succeeded","message":"Committed.","undoTokenJson":)" +
                                         escaped_token + "}}",
                                     auth());
  ASSERT_EQ(recorded.status, 200) << recorded.body;
  const auto record = json::parse(recorded.body);
  ASSERT_TRUE(record.has_value());
  // The record's id is made by the backend and is the only handle the recovery needs besides the
  // project.
  const auto* id = record->find("id")->as_string();
  ASSERT_NE(id, nullptr);
  auto recovered = call("recover_git_operation", R"(,"recordId":")" + *id + R"(")");
  // The recovery runs through the same checks as a direct undo, so being in the history does not
  // make an outdated token valid again.
  EXPECT_EQ(recovered.status, 422);
  EXPECT_NE(recovered.body.find("New commits were created after this action"), std::string::npos) << recovered.body;
  auto listed = call("list_git_operations", "");
  // The failed attempt is written back to the record, so the interface can stop offering a
  // recovery that cannot work.
  EXPECT_NE(listed.body.find(R"("recoveryStatus":"rejected")"), std::string::npos) << listed.body;
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// Branch creation and deletion, the message rewrite, the merge preview and
// initialisation, each through the bridge on a real repository.
TEST_F(BridgeSurfaceTest, GuardedBranchAmendAndInitCommandsAnswerThroughTheBridge) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data.path().string());
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  app_.state().manage(state);
  app_.state().manage(
      std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + arguments + "}", auth());
  };

  // Created without switching to it, so main stays checked out and the deletion that follows is
  // possible.
  auto created = call("create_branch_guarded", R"(,"name":"topic","checkout":false)");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_NE(created.body.find(R"("message":"Created branch \"topic\".")"), std::string::npos) << created.body;
  // Works without force because topic points at the same commit as main and holds nothing that
  // would be lost. The answer names the operation, deleteBranch, that an undo would have to
  // reverse.
  auto deleted = call("delete_branch_guarded", R"(,"name":"topic","force":false)");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("op":"deleteBranch")"), std::string::npos) << deleted.body;

  // Four digits are not a full commit id. The format is refused as such and not treated as an
  // abbreviation that happens to match nothing.
  auto amended = call("amend_commit_message", R"(,"expectedHeadSha":"0000","message":"x")");
  EXPECT_EQ(amended.status, 422);
  EXPECT_NE(amended.body.find("The expected HEAD is not a complete Git commit ID."), std::string::npos) << amended.body;

  // Merging main into itself is the simplest case with nothing to do, and it is reported as up to
  // date.
  auto preview = connection.request(http::verb::post, "/ipc/merge_branch_preview",
                                    R"({"projectPath":)" + path + R"(,"source":"main"})", auth());
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_NE(preview.body.find(R"("upToDate":true)"), std::string::npos) << preview.body;

  auto push = call("git_push_preview", "");
  ASSERT_EQ(push.status, 200) << push.body;
  // A repository without a remote is a state the preview describes, not an error.
  EXPECT_NE(push.body.find(R"("remoteExists":false)"), std::string::npos) << push.body;

  // Initialising an existing repository succeeds with a notice, so repeating the command does no
  // harm.
  auto existing = call("git_init_repository", "");
  ASSERT_EQ(existing.status, 200) << existing.body;
  EXPECT_NE(existing.body.find("This folder is already a Git repository."), std::string::npos) << existing.body;
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// The selected commit, the switch with its preview, and publish, push and
// pull against a file:// remote, each through the bridge.
TEST_F(BridgeSurfaceTest, SelectedCommitSwitchAndSyncCommandsAnswerThroughTheBridge) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv home("QUILLARBOR_HOME", data.path().string());
  auto database = storage::open_main_database((data.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  app_.state().manage(state);
  app_.state().manage(
      std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  state->prompt_context_engine = std::make_shared<qz::testing::FakePromptContextEngine>();
  app_.state().manage(state->prompt_context_engine);
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  qz::testing::ScopedTempDir bare;
  repo.git("init -q --bare " + qz::testing::shell_quote(bare.path().string()));
  repo.git("remote add origin " + qz::testing::shell_quote("file://" + bare.path().string()));
  repo.write("a.txt", "b\n");
  // One tracked file with a change and one untracked file. The first is committed on its own; the
  // second stays as the dirty file the later steps need.
  repo.write("b.txt", "b\n");
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + arguments + "}", auth());
  };

  // Names a.txt alone. That b.txt was left out shows further down, where the pull and the switch
  // preview both list it.
  auto selected = call("git_commit_selected", R"(,"message":"Pick","selectedPaths":["a.txt"],"reviewedChanges":null)");
  ASSERT_EQ(selected.status, 200) << selected.body;
  EXPECT_NE(selected.body.find(R"("message":"Selected files committed on \"main\". Nothing was merged.")"),
            std::string::npos)
      << selected.body;

  // The remote is configured but main does not track anything yet, so the pull has no source.
  auto no_upstream = call("git_pull_guarded", "");
  EXPECT_EQ(no_upstream.status, 422);
  EXPECT_NE(no_upstream.body.find(R"("kind":"noUpstream")"), std::string::npos) << no_upstream.body;
  auto published = call("publish_branch_guarded", "");
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_NE(published.body.find(R"(Published branch \"main\" to origin and set its upstream.)"), std::string::npos);
  // Publishing has already sent the commit, so this push has nothing new to send and must still
  // succeed.
  auto pushed = call("git_push_guarded", "");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // The upstream exists now, so the refusal is for another reason: b.txt is not committed, and the
  // answer lists it.
  auto refused = call("git_pull_guarded", "");
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find(R"("files":["b.txt"])"), std::string::npos) << refused.body;

  // Points at the current commit, so the switch changes no tracked file and the test is about the
  // uncommitted one.
  repo.git("branch topic");
  auto preview = call("switch_branch_preview", R"(,"name":"topic","targetIsRemote":false)");
  ASSERT_EQ(preview.status, 200) << preview.body;
  auto fields = json::parse(preview.body);
  ASSERT_TRUE(fields.has_value());
  // Gives the field as JSON text with its quotes, ready to go into the request that follows.
  const auto text = [&](const char* key) { return json::to_string(*fields->find(key)); };
  EXPECT_NE(preview.body.find(R"("dirtyFiles":["b.txt"])"), std::string::npos) << preview.body;
  // The strategy is not one of the known names, and it is reported although the expected ids are
  // missing as well.
  auto wrong = call("switch_branch_guarded", R"(,"name":"topic","strategy":"shelve")");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_NE(wrong.body.find("invalid args `strategy`"), std::string::npos) << wrong.body;
  // Returns what the preview showed: the target commit and, for the source, HEAD, index and
  // working tree. A change to any of them in between can then be noticed before files are moved.
  auto switched = call("switch_branch_guarded", R"(,"name":"topic","targetIsRemote":false,"expectedTargetSha":)" +
                                                    text("targetSha") + R"(,"expectedSourceHeadSha":)" +
                                                    text("sourceHeadSha") + R"(,"expectedSourceIndexTreeSha":)" +
                                                    text("sourceIndexTreeSha") + R"(,"expectedSourceWorkingTreeSha":)" +
                                                    text("sourceWorkingTreeSha") + R"(,"strategy":"stash")");
  ASSERT_EQ(switched.status, 200) << switched.body;
  EXPECT_NE(switched.body.find(R"(Stashed the current changes and switched to \"topic\".)"), std::string::npos)
      << switched.body;
  EXPECT_NE(switched.body.find(R"("op":"switch")"), std::string::npos) << switched.body;
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// The guarded merge, the integration check and the integrated-branch
// clean-up through the bridge: the session-ownership refusal while
// supervised integration is on, a reviewed merge, and a clean-up authorized
// by a supervised run's capability only at its verified clean-up phase.
TEST_F(BridgeSurfaceTest, GuardedMergeAndIntegratedCleanupAnswerThroughTheBridge) {
  // Kept in the fixture's data folder, next to the settings.json that this test rewrites.
  auto database = storage::open_main_database((data_dir_.path() / "quillarbor.db").string());
  ASSERT_TRUE(database.has_value());
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
  app_.state().manage(state);
  app_.state().manage(
      std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "base");
  repo.git("switch -q -c feature");
  // feature is one commit ahead and main has not moved, so the merge itself is free of conflicts.
  repo.commit_file("f.txt", "f\n", "feature work");
  repo.git("switch -q main");
  const auto rev = [&](const std::string& what) {
    return git::git_stdout_trimmed(repo.path(), {"rev-parse", what}).value();
  };
  // Both tips are read before the merge. The source tip is used to the end of the test, the target
  // tip for the reviewed merge.
  const std::string source_tip = rev("feature");
  const std::string target_tip = rev("main");
  qz::testing::ScopedTempDir elsewhere;
  const auto session_worktree = elsewhere.path() / "session";
  // The worktree is on a branch of its own, so git does not count feature as checked out anywhere
  // and the branch can be deleted at the end.
  repo.git("worktree add -q -b session-work " + qz::testing::shell_quote(session_worktree.string()));

  // Takes SQL with the path as its one parameter, ?1. The assertion inside ends just this helper,
  // but a failed seed still fails the test.
  const auto seed = [&](const std::string& sql, const std::string& path) {
    auto seeded = state->database->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
      return storage::with_context(storage::execute_sql_with_params(c, sql, path), "seed: ");
    });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
  };
  // The row says that the session works on feature, which is what the ownership guard reads. The
  // worktree's actual branch differs and does not matter to it.
  auto session = state->database->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
    return storage::with_context(
        storage::execute_sql_with_params(
            c,
            "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, branch) "
            "VALUES ('s-live', 'live', ?1, 'idle', 't', 'worktree', ?2, 'feature')",
            repo.path().string(), session_worktree.string()),
        "seed: ");
  });
  ASSERT_TRUE(session.has_value());
  std::string path;
  json::write_escaped_string(path, repo.path().string());
  TestHttpConnection connection(bridge_->port());
  const auto call = [&](const std::string& name, const std::string& arguments) {
    return connection.request(http::verb::post, "/ipc/" + name, R"({"projectPath":)" + path + arguments + "}", auth());
  };
  const auto set_supervised = [&](bool on) {
    // Writes the switch to disk and then drops the cached value; without the reset the next
    // command could still go by the earlier setting.
    std::ofstream(data_dir_.path() / "settings.json") << R"({"supervisedGitIntegration": )" << (on ? "true" : "false")
                                                      << "}";
    settings::reset_supervised_git_switch_cache();
  };
  // The review consists of the target branch and both commit ids. Sending it again unchanged shows
  // that the refusals below come from the guard and not from the request.
  const std::string reviewed = R"(,"source":"feature","expectedTarget":"main","expectedSourceSha":")" + source_tip +
                               R"(","expectedTargetSha":")" + target_tip + R"(")";

  // Without the reviewed destination the merge is refused before ownership is considered.
  auto unreviewed = call("merge_branch_guarded", R"(,"source":"feature")");
  EXPECT_EQ(unreviewed.status, 422);
  EXPECT_NE(unreviewed.body.find(R"("raw":"The reviewed destination branch was missing.")"), std::string::npos)
      << unreviewed.body;

  set_supervised(true);
  auto owned = call("merge_branch_guarded", reviewed);
  // Switched back before the checks, so the setting is off for the steps that follow whatever the
  // checks find.
  set_supervised(false);
  EXPECT_EQ(owned.status, 422);
  EXPECT_NE(owned.body.find("belongs to a Quillarbor session"), std::string::npos) << owned.body;
  EXPECT_NE(owned.body.find("session s-live owns worktree"), std::string::npos) << owned.body;
  // A settings.json that cannot be read is not "off": the refusal stands.
  std::ofstream(data_dir_.path() / "settings.json") << "{";
  // Needed here as well, since the broken file was written without the helper.
  settings::reset_supervised_git_switch_cache();
  auto unreadable = call("merge_branch_guarded", reviewed);
  set_supervised(false);
  EXPECT_EQ(unreadable.status, 422);
  EXPECT_NE(unreadable.body.find("belongs to a Quillarbor session"), std::string::npos) << unreadable.body;

  // The same arguments as the refused calls, now with the switch off: ownership by a session stops
  // a merge only under supervised integration.
  auto merged = call("merge_branch_guarded", reviewed);
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_NE(merged.body.find(R"("message":"Merged \"feature\" into \"main\".")"), std::string::npos) << merged.body;
  EXPECT_NE(merged.body.find(R"("op":"merge")"), std::string::npos) << merged.body;

  // Names the tip as it was before the merge, so the check is about those exact commits and not
  // about whatever the branch points to later.
  const std::string branches =
      R"(,"sourceBranch":"feature","expectedSourceTip":")" + source_tip + R"(","baseBranch":"main")";
  auto verified = call("verify_branch_integration", branches);
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_NE(verified.body.find(R"("sourceBranchExists":true,"baseBranch":"main")"), std::string::npos)
      << verified.body;
  // The source tip is now contained in main, which is what allows the branch to be deleted without
  // losing work.
  EXPECT_NE(verified.body.find(R"("integrated":true)"), std::string::npos) << verified.body;

  // A run at another phase authorizes nothing; at its verified clean-up of
  // this exact tip it authorizes the deletion (the ownership guard, which
  // would refuse any other write while the run is active, is not asked).
  seed("INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
       "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
       "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('mi1', 1, 2, "
       "'s1', 's1', ?1, 'pk', '/wt', 'wk', 'feature', 'main', 'finish_branch', 'active', "
       "'{\"phase\":\"verifying\"}', 't', 't')",
       repo.path().string());
  // Has to agree with the row in all its parts: run, session, project, worktree, branch and
  // revision 2.
  const std::string capability = R"(,"integrationCapability":{"runId":"mi1","expectedRevision":2,"sessionId":"s1",)"
                                 R"("projectPath":)" +
                                 path + R"(,"worktreePath":"/wt","sourceBranch":"feature"})";
  // Everything in the capability matches; the run's phase, verifying, is what is wrong.
  auto early = call("delete_integrated_branch_guarded", capability + branches);
  EXPECT_EQ(early.status, 422);
  EXPECT_NE(early.body.find("The receipt is not in verified post-session cleanup for this exact source tip."),
            std::string::npos)
      << early.body;
  set_supervised(true);
  // Sent without a capability while the run is active, so the guard answers and names the run that
  // holds the repository.
  auto guarded = call("delete_integrated_branch_guarded", branches);
  EXPECT_EQ(guarded.status, 422);
  EXPECT_NE(guarded.body.find("Supervised Git integration mi1 owns this repository/worktree."), std::string::npos)
      << guarded.body;
  // Moves the run to the clean-up phase with the verified tip. The revision stays at 2, so the
  // capability made earlier still fits.
  seed("UPDATE merge_integration_runs SET payload_json = '{\"phase\":\"cleanup\",\"integrationVerified\":true,"
       "\"sessionClosed\":true,\"integratedSourceTip\":\"" + source_tip + "\"}' WHERE project_path = ?1",
       repo.path().string());
  // The supervised switch is still on. The same deletion that the guard has just refused goes
  // through because of the capability.
  auto deleted = call("delete_integrated_branch_guarded", capability + branches);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("sourceBranchExists":false)"), std::string::npos) << deleted.body;
  // With --verify --quiet a missing branch makes rev-parse fail, which the helper returns as an
  // empty result. This asks git itself and not the command's answer.
  EXPECT_EQ(git::git_stdout_trimmed(repo.path(), {"rev-parse", "--verify", "--quiet", "refs/heads/feature"}),
            std::nullopt);
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// create_session through the bridge: a fresh worktree session answers its
// connected record, its five stages reach /events in order, and ill-typed
// arguments are refused by name before anything starts.
TEST_F(BridgeSurfaceTest, CreateSessionAnswersAConnectedWorktreeSession) {
  qz::testing::LiveSessionSandbox sandbox;
  // Replaces the need for a database of the test's own: the sandbox brings a complete state with a
  // project and an agent to start.
  app_.state().manage(sandbox.shared_state());
  // Connected before the session is requested, so the first progress event at 5 percent is not
  // missed.
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, sandbox.project().string());
  const std::string id = "0b7e6c5d-4a3b-4c2d-9e1f-a0b1c2d3e4f5";

  auto created = connection.request(http::verb::post, "/ipc/create_session",
                                    R"({"projectPath":)" + project +
                                        R"(,"isolation":"worktree","agentId":null,"requestedSessionId":")" + id + "\"}",
                                    auth());
  ASSERT_EQ(created.status, 200) << created.body;
  auto record = json::parse(created.body);
  ASSERT_TRUE(record.has_value());
  // Returns a marker text when the field is no string, so the comparison fails with a readable
  // message and no null pointer is followed.
  const auto text_of = [&](const char* key) {
    const auto* text = record->find(key)->as_string();
    return text != nullptr ? *text : std::string("<not a text>");
  };
  EXPECT_EQ(text_of("id"), id);
  EXPECT_EQ(text_of("status"), "connected");
  // The request passed null as agentId, so this is the default agent.
  EXPECT_EQ(text_of("agent_id"), "claude_code");
  ASSERT_NE(record->find("branch")->as_string(), nullptr);
  // The branch name is built from the first eight characters of the session id, 0b7e6c5d, so it
  // can be foretold from the requested id.
  EXPECT_TRUE(record->find("branch")->as_string()->starts_with("qz/0b7e6c5d-session-1"));
  ASSERT_NE(record->find("worktree_path")->as_string(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(*record->find("worktree_path")->as_string()));
  EXPECT_TRUE(created.body.starts_with(R"({"id":)")) << created.body;

  std::vector<std::string> progress;
  // Other events may lie in between and are skipped. An ended stream stops the test here, so the
  // loop cannot wait for a stage that never comes.
  while (progress.size() < 5) {
    auto frame = events.next_frame();
    ASSERT_TRUE(frame.has_value());
    if (frame->find("session-start-progress-" + id) != std::string::npos) progress.push_back(*frame);
  }
  const std::string prefix = R"(data: {"event":"session-start-progress-)" + id + R"(","payload":)";
  EXPECT_EQ(progress.front(), prefix + R"({"percent":5,"stage":"Checking agent"}})");
  EXPECT_EQ(progress.back(), prefix + R"({"percent":100,"stage":"Ready"}})");

  const std::string path_arg = R"({"projectPath":)" + project;
  // The first row lacks the project path. The others have it, plus one ill-typed value each: a
  // capital letter, a negative, a fraction, 2^32, a text for a boolean, and an owner of two values
  // where three are needed.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"agentId":"nope"})", "projectPath"},
      {path_arg + R"(,"agentId":"Codex"})", "agentId"},
      {path_arg + R"(,"teamSlot":-1})", "teamSlot"},
      {path_arg + R"(,"teamSlot":1.5})", "teamSlot"},
      {path_arg + R"(,"teamSlot":4294967296})", "teamSlot"},
      {path_arg + R"(,"mustReuseExactWorktree":"true"})", "mustReuseExactWorktree"},
      {path_arg + R"(,"orchestrationOwner":["r1","s1"]})", "orchestrationOwner"},
  };
  for (const auto& [body, argument] : refused) {
    auto answer = connection.request(http::verb::post, "/ipc/create_session", body, auth());
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_NE(answer.body.find("invalid args `" + argument + "` for command `create_session`"), std::string::npos)
        << answer.body;
  }
  // The one session is the one created at the start, so none of the refused calls left anything
  // behind.
  EXPECT_EQ(sandbox.state().live_sessions.lock()->size(), 1u);
}

// A create_session whose agent cannot start answers the refusal; its
// progress stops at the last stage it reached, with no stage of its own for
// the failure.
TEST_F(BridgeSurfaceTest, CreateSessionWhoseAgentCannotStartReportsOnlyTheStagesItReached) {
  qz::testing::LiveSessionSandbox sandbox;
  const auto unstartable = sandbox.home() / "unstartable-claude";
  // The file exists, so the check for the agent passes. Its interpreter does not, so the start
  // fails when the system tries to run it.
  std::ofstream(unstartable) << "#!/nonexistent/interpreter\n";
  sandbox.install_claude(unstartable);
  app_.state().manage(sandbox.shared_state());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, sandbox.project().string());
  const std::string id = "1c8f7d6e-5b4a-4d3c-8e2f-b1c2d3e4f5a6";

  auto created = connection.request(http::verb::post, "/ipc/create_session",
                                    R"({"projectPath":)" + project + R"(,"requestedSessionId":")" + id + "\"}", auth());
  EXPECT_EQ(created.status, 422) << created.body;
  EXPECT_NE(created.body.find("Spawn failed: "), std::string::npos) << created.body;
  // Sent after the reply has arrived, so the progress events of the failed call lie before it.
  // Reaching the marker means there are no more of them, with no need for a time limit.
  boost::asio::post(runtime_->executor(), [app = app_] { app.emit_json("marker", "null"); });
  std::vector<std::string> stages;
  while (true) {
    auto frame = events.next_frame();
    ASSERT_TRUE(frame.has_value());
    if (*frame == R"(data: {"event":"marker","payload":null})") break;
    if (frame->find("session-start-progress-" + id) == std::string::npos) continue;
    const auto stage = frame->find(R"("stage":")");
    // The searched text, "stage":" with its quotes, is 9 characters long. The part cut out runs
    // from there to the next quote.
    stages.push_back(frame->substr(stage + 9, frame->find('"', stage + 9) - stage - 9));
  }
  // The three stages stop at the start of the agent. The list is compared whole, so an added
  // failure stage would be noticed.
  EXPECT_THAT(stages, ::testing::ElementsAre("Checking agent", "Preparing workspace", "Starting agent"));
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// A session created through the bridge is closed through it strictly: the
// agent stopped with proof, the row closed, the worktree and git's entry
// for it gone.
TEST_F(BridgeSurfaceTest, ASessionCreatedThroughTheBridgeClosesStrictly) {
  qz::testing::LiveSessionSandbox sandbox;
  app_.state().manage(sandbox.shared_state());
  // Closing a session also concerns terminals and language servers that may work in it, so both
  // services are managed here although neither has anything running.
  app_.state().manage(std::make_shared<terminal::TerminalPool>());
  app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, sandbox.project().string());
  const std::string id = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

  auto created = connection.request(http::verb::post, "/ipc/create_session",
                                    R"({"projectPath":)" + project + R"(,"isolation":"worktree","requestedSessionId":")" +
                                        id + "\"}",
                                    auth());
  ASSERT_EQ(created.status, 200) << created.body;
  const auto record = json::parse(created.body);
  ASSERT_TRUE(record.has_value() && record->find("worktree_path")->as_string() != nullptr);
  const std::string worktree = *record->find("worktree_path")->as_string();

  // With requireWorktreeRemoved a worktree that is still there is not acceptable, so the answer
  // reports the sweep beside the process and the row.
  auto closed = connection.request(http::verb::post, "/ipc/close_session",
                                   R"({"sessionId":")" + id + R"(","requireWorktreeRemoved":true})", auth());
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body, R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(std::filesystem::exists(worktree));
  // The folder alone is not enough: an entry left in git's list would keep the path and branch
  // reserved.
  EXPECT_EQ(sandbox.repo().git_output("worktree list --porcelain").find(worktree), std::string::npos);
  auto rows = storage::list_session_rows(*sandbox.state().database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // The row is kept and marked as closed, so the session stays in the history.
  EXPECT_EQ(rows->front().status, "closed");
}

// The language-service commands answer through the bridge for a live
// session: a status without a server, argument checks, cancel and shutdown.
TEST_F(BridgeSurfaceTest, LanguageServiceCommandsAnswerForALiveSession) {
  qz::testing::LiveSessionSandbox sandbox;
  app_.state().manage(sandbox.shared_state());
  qz::testing::manage_session_tables(app_.state(), sandbox.shared_state());
  app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*sandbox.state().database,
                                                                     sandbox.state().worktree_lifecycle_gate));
  app_.state().manage(std::make_shared<terminal::TerminalPool>());
  app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, sandbox.project().string());
  const std::string id = "2c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  // No isolation is requested. The session then works in the project folder itself, which is why
  // the status below gives the canonical project path as its workspace.
  auto created = connection.request(http::verb::post, "/ipc/create_session",
                                    R"({"projectPath":)" + project + R"(,"requestedSessionId":")" + id + "\"}", auth());
  ASSERT_EQ(created.status, 200) << created.body;
  std::string workspace;
  json::write_escaped_string(workspace, std::filesystem::canonical(sandbox.project()).string());

  auto status = connection.request(http::verb::post, "/ipc/language_service_status",
                                   R"({"sessionId":")" + id + R"(","languageId":"markdown"})", auth());
  ASSERT_EQ(status.status, 200) << status.body;
  // A language without a server is a state with an explanation and not an error. The call succeeds
  // with "unavailable".
  EXPECT_EQ(status.body, R"({"sessionId":")" + id + R"(","languageId":"markdown","workspacePath":)" + workspace +
                             R"(,"state":"unavailable","message":"No language server is configured for this language"})");
  auto refused = connection.request(
      http::verb::post, "/ipc/language_service_request",
      R"({"request":{"sessionId":")" + id +
          R"(","relativePath":"a.md","languageId":"markdown","requestToken":"t","method":"workspace/executeCommand"}})",
      auth());
  // The method is checked against a list of allowed ones before a server is needed, so the refusal
  // names the method and not the missing server.
  EXPECT_EQ(refused.body, json_text("Language service method is not allowed: workspace/executeCommand"));
  auto cancelled = connection.request(http::verb::post, "/ipc/language_service_cancel",
                                      R"({"request":{"sessionId":")" + id + R"(","requestToken":"none"}})", auth());
  // There is no request with this token, so nothing was cancelled and the answer is false.
  EXPECT_EQ(cancelled.body, "false");
  // Shutting down a session that never had a server succeeds, so the interface need not ask first.
  auto shut = connection.request(http::verb::post, "/ipc/language_service_shutdown_session",
                                 R"({"sessionId":")" + id + R"("})", auth());
  EXPECT_EQ(shut.body, "null");
  auto closed = connection.request(http::verb::post, "/ipc/close_session", R"({"sessionId":")" + id + R"("})", auth());
  EXPECT_EQ(closed.status, 200) << closed.body;
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// Project context through the bridge on a repository of 40 files: the
// activation's bootstrap reaches /events from "building" to "ready", the
// status counts the files and claims with generic coverage, and saving one
// file runs a job whose progress carries its id.
TEST_F(BridgeSurfaceTest, ProjectContextIndexesAndFollowsASaveThroughTheBridge) {
  // Written before the context manager and the first call, so project context is enabled from the
  // start of the test.
  std::ofstream(data_dir_.path() / "settings.json") << R"({"projectContext":{"enabled":true}})";
  auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  // The manager runs its indexing on the fixture's runtime, so that work happens off the main
  // loop.
  state->project_context = std::make_shared<project_context::ContextManager>(
      project_context::ContextManagerOptions{.task_executor = runtime_->executor()});
  app_.state().manage(state);
  // Managed on its own as well as through the state, so both ways lead to the same manager.
  app_.state().manage(state->project_context);
  qz::testing::GitRepo repo;
  // Written first and then added with one commit, which is much quicker than forty commits. The
  // number 40 comes back as indexedFiles.
  for (int i = 0; i < 40; ++i) repo.write("src/f" + std::to_string(i) + ".c", "int f;\n");
  repo.git("add -A");
  repo.git("commit -q -m files");
  // Opened before the activation, so the change to "building" is seen even if indexing starts at
  // once.
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  TestHttpConnection connection(bridge_->port());
  std::string project;
  json::write_escaped_string(project, repo.path().string());
  const std::string args = R"({"projectPath":)" + project + "}";

  auto activated = connection.request(http::verb::post, "/ipc/project_context_activate_project", args, auth());
  ASSERT_EQ(activated.status, 200) << activated.body;
  std::vector<std::string> states;
  while (states.empty() || states.back() != "ready") {
    auto frame = events.next_frame();
    ASSERT_TRUE(frame.has_value());
    // Progress events of the bootstrap share the stream and are left aside; here only changes of
    // the status count.
    if (frame->find("\"event\":\"project-context-status-changed\"") == std::string::npos) continue;
    const auto at = frame->find("\"state\":\"");
    // The key with its quotes and colon, "state":", is 9 characters long, and the value ends at
    // the next quote.
    states.push_back(frame->substr(at + 9, frame->find('"', at + 9) - at - 9));
  }
  EXPECT_EQ(states.front(), "building");

  auto status = connection.request(http::verb::post, "/ipc/project_context_get_status", args, auth());
  ASSERT_EQ(status.status, 200) << status.body;
  auto record = json::parse(status.body);
  ASSERT_TRUE(record.has_value());
  // All 40 files are counted. The number of claims depends on the extraction, so it is enough that
  // there are some.
  EXPECT_EQ(*record->find("indexedFiles"), json::Value(40));
  EXPECT_GT(*record->find("claimCount")->as_u64(), 0U);
  EXPECT_EQ(*record->find("coverage")->find("generic"), json::Value(true));
  EXPECT_NE(status.body.find(R"("id":"generic")"), std::string::npos);

  // Changes the file on disk without telling the bridge, so the job that follows was set off by
  // watching the project.
  repo.write("src/f0.c", "int changed;\n");
  bool progressed = false;
  bool ready_again = false;
  while (!ready_again) {
    auto frame = events.next_frame();
    ASSERT_TRUE(frame.has_value());
    // A job is recognised by its progress event and an id beginning with "job-". The loop ends
    // when such an event reports "ready", so the change has been worked in.
    if (frame->find("\"event\":\"project-context-job-progress\"") != std::string::npos &&
        frame->find("\"jobId\":\"job-") != std::string::npos) {
      progressed = true;
      ready_again = frame->find("\"state\":\"ready\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(progressed);
  // Ends the activation from the beginning of the test while the repository still exists, so the
  // project is not followed once its folder is removed.
  auto released = connection.request(http::verb::post, "/ipc/project_context_release_project", args, auth());
  EXPECT_EQ(released.status, 200) << released.body;
}

}  // namespace
}  // namespace qz::lib
