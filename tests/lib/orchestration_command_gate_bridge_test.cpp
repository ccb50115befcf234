// Approved command gates executed and cancelled through the bridge: the real
// executable as the helper, the real /bin/sh, a real git worktree as the
// gate's folder and a real main database holding the run, the approval and
// the durable execution.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "platform/confirm/confirmer.hpp"
#include "orchestration/gates/command_gate_services.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "storage/query/query.hpp"
#include "core/sync/join_handle.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/text_file.hpp"
#include "worktree/receipts/workspace_receipts.hpp"

namespace qz::testing {
namespace {

// One standalone command gate per node: its command and its time-out.
struct GateNode {
  // Stands for the node, step, gate and binding key alike; the attempt row appends "-1", so "echo"
  // has the attempt "echo-1".
  const char* id;
  // Pasted unescaped into JSON, and through the plan into a single-quoted SQL literal, so a
  // command here must hold no quotes or backslashes.
  const char* command;
  // The plan, the approval and the request carry this same number. approval() casts it to an
  // unsigned type, so it must not be negative.
  int timeout_ms;
};
// SetUp makes a plan node and a running attempt for each entry. The times matter: "slow" sleeps 5
// s under a limit of 1 s, so the time-out ends it, while "long" sleeps 30 s under 60 s, so that an
// early end can be put down to a cancellation.
constexpr GateNode kNodes[] = {
    {"echo", "echo hi", 20'000},
    {"dirty", "echo x > left-behind.txt", 20'000},
    {"slow", "sleep 5", 1'000},
    {"long", "sleep 30", 60'000},
    {"fail", "echo oops >&2; exit 3", 20'000},
};

// SetUp stores a running run "r" with an attempt per node and a session that owns the worktree. A
// test then takes a grant from approval() and spends it through execute(), or sends body() itself
// when it expects a refusal. The registry is shared with the application, so registered() sees
// what the bridge commands left behind.
class OrchestrationCommandGateBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    // Set before the first gate runs. The process here is the test binary, so the helper has to be
    // named explicitly.
    registry_->set_helper_executable(QZ_QUILLARBOR_EXE);
    // The fixture keeps its own pointer to the object it hands over, which lets tests look up
    // executions that a bridge call registered.
    app_.state().manage(registry_);
    app_.state().manage(lifecycle_);
    // Built on the fixture's database and lifecycle gate, the same two that the hand-made services
    // of later tests use.
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    repo_.commit_file("README", "base\n", "base");
    // The output of git ends with a newline, stripped below: head_ is pasted into a JSON string,
    // where a raw newline is not valid, and is also the snapshot the approval is bound to.
    head_ = repo_.git_output("rev-parse HEAD");
    while (!head_.empty() && head_.back() == '\n') head_.pop_back();
    // One resolved spelling goes into the session row, the approval and the request. With a
    // temporary folder behind a symbolic link, the path as given would differ from it as text.
    worktree_ = std::filesystem::canonical(repo_.path()).string();
    std::filesystem::create_directories(root_.path() / "project");
    // A folder apart from the worktree. It serves as both the path and the key of the run's
    // project.
    project_ = std::filesystem::canonical(root_.path() / "project").string();

    // Joined by hand into the plan's node array; the first entry becomes
    // {"id":"echo","kind":"command_gate","command":"echo
    // hi","timeoutMs":20000,"workspace":{"access":"read_only"}}.
    std::string nodes;
    for (const auto& node : kNodes) {
      if (!nodes.empty()) nodes += ",";
      nodes += std::string(R"({"id":")") + node.id + R"(","kind":"command_gate","command":")" + node.command +
               R"(","timeoutMs":)" + std::to_string(node.timeout_ms) + R"(,"workspace":{"access":"read_only"}})";
    }
    // The plan has no edges, so no gate depends on another and a test may run them in whatever
    // order it likes.
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r', '" +
        project_ + "', '" + project_ + R"(', 'ship', '{"schemaVersion":2,"nodes":[)" + nodes +
        R"(],"definitionSnapshot":{"edges":[]}}', 'running', 1, 1))");
    // Attempt 1 of each node, already running and admitted to the budget; approval() and body()
    // both name attempt 1.
    for (const auto& node : kNodes) {
      sql(std::string("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, "
                      "updated_at, budget_admitted_at) VALUES ('") +
          node.id + "-1', 'r', '" + node.id + "', 1, 'running', 1, 1, 1)");
    }
    // This row ties the two folders together: the session belongs to project_ and works in
    // worktree_, the folder the gates are asked to run in.
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES ('s1', "
        "'n', '" +
        project_ + "', 'closed', 'now', 'worktree', '" + worktree_ + "')");
  }

  // Values are spliced into the statement as text, so a single quote inside one would end its
  // literal. The ASSERT leaves this helper alone on failure, not the calling test, which goes on.
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      return storage::with_context(c.execute_batch(statement), "");
    });
    ASSERT_TRUE(done.has_value()) << done.error().display() << "\n" << statement;
  }
  // Reads one value as text, so counts are compared as "1" or "2". The query becomes a scalar
  // subquery, for which SQLite takes the first row; with several rows in the table a test should
  // count or filter instead of reading a bare column.
  std::string text(const std::string& query) {
    auto found = state_->database->with_connection([&](storage::Connection& c) {
      return storage::with_context(
          storage::query_optional_row(c, "SELECT CAST((" + query + ") AS TEXT)", [](const storage::Row& row) { return row.text(0); }), "");
    });
    EXPECT_TRUE(found.has_value());
    // A failed query also returns this marker, so the caller's comparison fails with a readable
    // value.
    return found.has_value() && found->has_value() ? **found : std::string("<none>");
  }

  // A mistyped id throws and ends the test, rather than running some other node's command.
  const GateNode& node(const std::string& id) {
    for (const auto& n : kNodes) {
      if (id == n.id) return n;
    }
    throw std::logic_error("no node " + id);
  }
  // A tool approval of the node's exact request; approved unless asked not to.
  std::string approval(const std::string& id, bool approve = true) {
    // The command and time-out come from the same table as the request in body(), so the grant and
    // the later request agree field by field.
    const GateNode& n = node(id);
    orchestration::RequestOrchestrationApprovalInput in;
    in.run_id = "r";
    in.kind = "tool";
    in.prompt = "Run it?";
    in.step_id = id;
    in.attempt = 1;
    in.snapshot_sha = head_;
    // The gate's id, which body() sends as gateId; here it equals the step's id.
    in.binding_key = id;
    in.command = n.command;
    in.cwd = worktree_;
    in.timeout_ms = static_cast<std::uint64_t>(n.timeout_ms);
    // Stores the request as pending. With approve set to false the test gets the id of this
    // undecided approval.
    auto asked = orchestration::request_orchestration_approval(*state_->database, in);
    EXPECT_TRUE(asked.has_value()) << asked.error().display();
    if (approve) {
      // Decided directly on the database, past the bridge, so no confirmation dialog is involved.
      // The values are the approval, the decision, who decided and an empty note.
      auto approved = orchestration::resolve_orchestration_approval(
          *state_->database,
          {asked->approval.id, true, "user", {}});
      EXPECT_TRUE(approved.has_value()) << approved.error().display();
    }
    return asked->approval.id;
  }
  // Text in extra lands after the last field, before the closing brace, so it must start with a
  // comma, as in ,"executionId":"exec-1". Note that projectPath carries the worktree, not
  // project_. Nothing is escaped here.
  std::string body(const std::string& id, const std::string& approval_id, const std::string& extra = "") {
    const GateNode& n = node(id);
    return std::string(R"({"runId":"r","stepId":")") + id + R"(","attempt":1,"gateId":")" + id +
           R"(","snapshotSha":")" + head_ + R"(","approvalId":")" + approval_id + R"(","projectPath":")" + worktree_ +
           R"(","command":")" + n.command + R"(","timeoutMs":)" + std::to_string(n.timeout_ms) + extra + "}";
  }
  // For calls that must answer 200. A command that fails, times out or is cancelled still does,
  // since its outcome is part of the result; a refused request has to go through call() instead.
  json::Value execute(const std::string& id, const std::string& approval_id, const std::string& extra = "") {
    const auto reply = call("orchestration_execute_command_gate", body(id, approval_id, extra));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    return parsed.has_value() ? std::move(*parsed) : json::Value();
  }
  // A lookup that fails counts as not registered, the same as one that finds nothing.
  bool registered(const std::string& execution_id) {
    auto found = registry_->find(execution_id);
    return found.has_value() && *found != nullptr;
  }

  // Declared before home_, whose initialiser reads its path: members are built in this order and
  // destroyed in reverse, so the variable is restored before the folder goes.
  ScopedTempDir data_;
  // In force from construction on, before SetUp runs, so data files looked up through
  // XDG_DATA_HOME land in the temporary folder and not in the user's own.
  ScopedEnv home_{"XDG_DATA_HOME", data_.path().string()};
  GitRepo repo_;
  std::string head_;
  std::string worktree_;
  std::string project_;
  // Made anew with each test's fixture, so execution ids left registered by one test cannot
  // collide with those of another.
  std::shared_ptr<orchestration::CommandGateRegistry> registry_ =
      std::make_shared<orchestration::CommandGateRegistry>();
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
};

TEST_F(OrchestrationCommandGateBridgeTest, ApprovedCommandRunsOnceAndIsReplayedAfterwards) {
  const std::string granted = approval("echo");
  // The spaces around the id are deliberate: the answer and the registry use the trimmed "exec-1".
  const json::Value first = execute("echo", granted, R"(,"executionId":" exec-1 ")");
  EXPECT_EQ(json::to_string(first.find("executionId") ? *first.find("executionId") : json::Value()), R"("exec-1")");
  EXPECT_EQ(json::to_string(*first.find("success")), "true");
  EXPECT_EQ(json::to_string(*first.find("exitCode")), "0");
  EXPECT_EQ(json::to_string(*first.find("stdout")), R"("hi\n")");
  EXPECT_EQ(json::to_string(*first.find("timedOut")), "false");
  EXPECT_EQ(text("SELECT status FROM orchestration_command_executions"), "completed");
  // Settled: the registration is retired and the ownership record is gone.
  EXPECT_FALSE(registered("exec-1"));
  EXPECT_TRUE(worktree::prove_command_gate_process_absent("exec-1").has_value());

  // Another execution id for the same grant: the stored result, nothing run.
  const json::Value again = execute("echo", granted, R"(,"executionId":"exec-2")");
  // The whole first answer comes back, its executionId "exec-1" included, although this call named
  // "exec-2".
  EXPECT_EQ(json::to_string(again), json::to_string(first));
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_command_executions"), "1");
  EXPECT_FALSE(registered("exec-2"));
}

TEST_F(OrchestrationCommandGateBridgeTest, AStoredResultIsReadAsTheResultRecord) {
  const std::string granted = approval("echo");
  // A real run creates the row whose result the cases below overwrite.
  ASSERT_EQ(call("orchestration_execute_command_gate", body("echo", granted)).status, 200);
  struct Case {
    const char* stored;
    // Compared with starts_with in both uses, because a refusal goes on with the decoder's own
    // detail after this prefix.
    const char* answer;  // a whole reply body, or the start of a refusal
  };
  // An array stands for the record when it has exactly its eight values: nine and seven are both
  // refused, as are a bare string and a number. The exit code 2147483648 is 2^31, one above the
  // largest signed 32-bit value 2147483647, so it does not decode either.
  const Case cases[] = {
      {R"(["e",true,0,"","",5,false,false])",
       R"({"executionId":"e","success":true,"exitCode":0,"stdout":"","stderr":"","durationMs":5,"timedOut":false,"cancelled":false})"},
      {R"("x")", R"("Cannot decode cached command gate result: )"},
      {"5", R"("Cannot decode cached command gate result: )"},
      {R"(["e",true,0,"","",5,false,false,1])", R"("Cannot decode cached command gate result: )"},
      {R"(["e",true,0,"","",5,false])", R"("Cannot decode cached command gate result: )"},
      {R"({"executionId":"e","success":true,"exitCode":2147483648,"stdout":"","stderr":"","durationMs":5,)"
       R"("timedOut":false,"cancelled":false})",
       R"("Cannot decode cached command gate result: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // No WHERE is needed, as the table holds the single row of the run above; the calls in this
    // loop replay it and add none.
    sql(std::string("UPDATE orchestration_command_executions SET result_json = '") + c.stored + "'");
    // The id "again" is reused in each round, which works because a replay, decoded or refused,
    // leaves no registration behind.
    const auto reply = call("orchestration_execute_command_gate", body("echo", granted, R"(,"executionId":"again")"));
    EXPECT_TRUE(reply.body.starts_with(c.answer)) << reply.body;
    // Nothing ran, and the id is free again.
    EXPECT_FALSE(registered("again"));
  }
}

TEST_F(OrchestrationCommandGateBridgeTest, OutcomesOfTheCommandAreResultsNotErrors) {
  // A generated id when none is given.
  const json::Value failed = execute("fail", approval("fail"));
  EXPECT_EQ(json::to_string(*failed.find("success")), "false");
  EXPECT_EQ(json::to_string(*failed.find("exitCode")), "3");
  EXPECT_EQ(json::to_string(*failed.find("stderr")), R"("oops\n")");
  // 36 characters, the length of a hyphenated UUID, and the two quotes that to_string puts around
  // a JSON string.
  EXPECT_EQ(json::to_string(*failed.find("executionId")).size(), 38u);

  // A command that changes the worktree still completes, but does not pass.
  const json::Value dirty = execute("dirty", approval("dirty"));
  // Success is more than exit code 0: this command exits with 0, but the file it leaves makes the
  // worktree differ from the frozen state, and the reason is reported in stderr.
  EXPECT_EQ(json::to_string(*dirty.find("success")), "false");
  EXPECT_EQ(json::to_string(*dirty.find("exitCode")), "0");
  EXPECT_NE(json::to_string(*dirty.find("stderr")).find("Command gate requires a clean frozen worktree"),
            std::string::npos)
      << json::to_string(dirty);
  // The next gate needs a clean worktree too; with the file still there, "slow" would be judged on
  // that and not on its time-out.
  std::filesystem::remove(repo_.path() / "left-behind.txt");

  // Out of time: no exit code, and over before the command's own end.
  const json::Value slow = execute("slow", approval("slow"));
  // The limit is 1,000 ms and the command sleeps for 5,000, so a smaller duration shows it was cut
  // short. A missing duration reads as 99,999 and fails the check.
  EXPECT_LT(slow.find("durationMs")->as_u64().value_or(99'999), 5'000u) << json::to_string(slow);
  EXPECT_EQ(json::to_string(*slow.find("timedOut")), "true");
  EXPECT_EQ(json::to_string(*slow.find("success")), "false");
  // A field left out and a field set to null both count as no exit code.
  EXPECT_EQ(slow.find("exitCode") == nullptr ? "null" : json::to_string(*slow.find("exitCode")), "null");
  // One row each for "fail", "dirty" and "slow": completed means that a result was stored,
  // whatever the command's outcome.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_command_executions WHERE status = 'completed'"), "3");
}

TEST_F(OrchestrationCommandGateBridgeTest, CancellingARunningGateEndsItAsCancelled) {
  // An id nobody registered is an ordinary answer, false, while the blank id below is refused as
  // malformed.
  const auto unknown = call("orchestration_cancel_command_gate", R"({"executionId":"nobody"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "false");
  const auto blank = call("orchestration_cancel_command_gate", R"({"executionId":"  "})");
  EXPECT_NE(blank.body.find("Command gate executionId is unsafe: "), std::string::npos) << blank.body;

  const std::string granted = approval("long");
  json::Value result;
  // The call blocks until the gate ends, so it needs a thread of its own while this one cancels.
  // The result is read after the join, which orders the write before the reads.
  std::thread running([&] { result = execute("long", granted, R"(,"executionId":"exec-long")"); });
  // Cancelled once the helper runs the command.
  const auto recorded_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Gives up after 30 s, so an execution that never gets recorded fails the checks below instead
  // of hanging the test.
  while (text("SELECT COUNT(*) FROM orchestration_command_executions") != "1" &&
         std::chrono::steady_clock::now() < recorded_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The row shows that the execution is recorded, not that the shell has started; the pause gives
  // the helper time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  // Cancelling trims the id as executing does, so this reaches "exec-long".
  const auto cancelled = call("orchestration_cancel_command_gate", R"({"executionId":" exec-long "})");
  running.join();
  // The time covers the cancellation and the end of the blocked call. Under 10 s is well short of
  // the command's 30 s sleep, so the gate did not simply run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(cancelled.body, "true");
  EXPECT_EQ(json::to_string(*result.find("cancelled")), "true") << json::to_string(result);
  EXPECT_EQ(json::to_string(*result.find("success")), "false");
  // A cancelled gate has a stored result like any finished one; the cancellation shows in the
  // result's own field, not in the row's status.
  EXPECT_EQ(text("SELECT status FROM orchestration_command_executions"), "completed");
  EXPECT_FALSE(registered("exec-long"));
}

TEST_F(OrchestrationCommandGateBridgeTest, RefusalsBeforeAnyProcess) {
  // Left undecided. The two bad ids below are still refused for the id, which shows that the id is
  // checked before the approval.
  const std::string pending = approval("echo", false);
  struct Case {
    std::string body;
    std::string reply;
  };
  // 129 characters is one over the limit of 128 bytes. The third case has a good id and so gets as
  // far as the pending approval, and the last stops at its fractional attempt, when the arguments
  // are read.
  const Case cases[] = {
      {body("echo", pending, R"(,"executionId":"  ")"), "Command gate executionId is unsafe: "},
      {body("echo", pending, R"(,"executionId":")" + std::string(129, 'x') + "\""),
       "Command gate executionId cannot exceed 128 bytes"},
      {body("echo", pending, R"(,"executionId":"e1")"),
       "Database error: Invalid orchestration request: approval " + pending + " is pending, not approved"},
      {R"({"runId":"r","stepId":"echo","attempt":1.5})", "invalid args"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call("orchestration_execute_command_gate", c.body);
    EXPECT_NE(reply.status, 200);
    EXPECT_NE(reply.body.find(c.reply), std::string::npos) << reply.body;
  }
  // The refused execution was proven absent and retired: its id is free.
  EXPECT_FALSE(registered("e1"));
  // The id "e1" was accepted, yet the pending approval left no durable row behind.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_command_executions"), "0");
}

// A helper that cannot start is a failed execution: the OS error in the
// gate's folder, stored once, and the grant refused with it afterwards.
TEST_F(OrchestrationCommandGateBridgeTest, AHelperThatCannotStartConsumesTheGrantWithItsError) {
  // Replaces the path given in SetUp; the folder exists but this file does not, so starting the
  // helper fails with "No such file or directory".
  registry_->set_helper_executable(root_.path() / "no-such-helper");
  const std::string granted = approval("echo");
  const std::string error =
      "Cannot start orchestration command gate in '" + worktree_ + "': No such file or directory (os error 2)";
  const auto first = call("orchestration_execute_command_gate", body("echo", granted, R"(,"executionId":"nh")"));
  // An error is answered as a JSON string, so the expected text is encoded the same way before
  // comparing.
  EXPECT_EQ(first.body, json::to_string(json::Value(error)));
  EXPECT_EQ(text("SELECT status || ': ' || error_message FROM orchestration_command_executions"), "failed: " + error);
  EXPECT_FALSE(registered("nh"));

  // The same execution id is accepted again, as its registration was retired. What refuses the
  // call is the grant, used up by the failed row, whose error is repeated in the answer.
  const auto again = call("orchestration_execute_command_gate", body("echo", granted, R"(,"executionId":"nh")"));
  EXPECT_EQ(again.body, json::to_string(json::Value(
                            "Database error: Invalid orchestration request: command grant was already consumed by a "
                            "failed execution: " +
                            error)));
}

// What cannot be settled exactly stays reserved, with the registration
// retained for recovery, and the grant is refused until then.
TEST_F(OrchestrationCommandGateBridgeTest, AnUnsettledExecutionStaysReserved) {
  // The application's own services over the same database and registries, built here so that
  // single steps can be replaced. The bridge calls later in the test do not see these
  // replacements.
  auto services = orchestration::application_command_gate_services(*state_->database, state_->worktree_lifecycle_gate,
                                                                   *lifecycle_, *registry_);
  ASSERT_TRUE(services.has_value()) << services.error();
  // The command itself runs as usual; what fails is the proof, afterwards, that its process is
  // gone. Without it the row may not be closed.
  services->prove_absence = [](std::string) -> boost::asio::awaitable<Result<void, std::string>> {
    co_return fail(std::string("not proven here"));
  };
  const std::string granted = approval("echo");
  // Given by position, in the order of the fields in body(): run, step, attempt, gate, snapshot,
  // approval, folder, command, time-out and execution id.
  orchestration::ExecuteCommandGateRequest request{"r",        "echo", 1, "echo", head_, granted, worktree_,
                                                   "echo hi", 20'000, std::string("exec-kept")};
  auto ran = block_on(runtime_->executor(), orchestration::execute_command_gate(*services, request));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "Command gate result remains reserved: not proven here");
  EXPECT_EQ(text("SELECT status FROM orchestration_command_executions"), "reserved");
  auto kept = registry_->find("exec-kept");
  ASSERT_TRUE(kept.has_value() && *kept != nullptr);
  // The registration outlives the call and carries the reason, so a recovery can find both the
  // execution and why it was left.
  EXPECT_TRUE((*kept)->owner_abandoned());
  EXPECT_EQ((*kept)->failure().value_or(""), "Command gate result remains reserved: not proven here");

  // Without a lease at the end, the row stays reserved too.
  services->prove_absence = [](std::string) -> boost::asio::awaitable<Result<void, std::string>> { co_return Result<void, std::string>{}; };
  const std::string other = approval("fail");
  int leases = 0;
  // Copied before the member is replaced; a wrapper that called services->acquire_lease would call
  // itself.
  auto real_lease = services->acquire_lease;
  // The first lease is real and lets the execution start; later ones fail, so the end cannot take
  // the lifecycle authority. Captures of a coroutine lambda live in the lambda object, which
  // services holds until block_on returns.
  services->acquire_lease = [&leases, real_lease]()
      -> boost::asio::awaitable<Result<worktree::WorktreeLifecycleGuard, std::string>> {
    if (++leases > 1) co_return fail(std::string("lock file gone"));
    co_return co_await real_lease();
  };
  orchestration::ExecuteCommandGateRequest second{"r",     "fail", 1,     "fail", head_, other, worktree_,
                                                  "echo oops >&2; exit 3", 20'000, std::string("exec-nolease")};
  auto unleased = block_on(runtime_->executor(), orchestration::execute_command_gate(*services, second));
  ASSERT_FALSE(unleased.has_value());
  // The same lock error appears three times: from the first failure, from the attempt to take
  // authority for the end, and from the reason the gate stays reserved.
  EXPECT_EQ(unleased.error(),
            "lock file gone; additionally failed to acquire terminal lifecycle authority: lock file gone; command "
            "gate remains reserved because terminal lifecycle authority could not be acquired: lock file gone");
  // The rows of "exec-kept" and "exec-nolease"; the second execution did not settle the first.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_command_executions WHERE status = 'reserved'"), "2");
  EXPECT_TRUE(registered("exec-nolease"));

  // The same grant again: refused while the first execution is unsettled.
  const auto retry = call("orchestration_execute_command_gate", body("echo", granted, R"(,"executionId":"exec-3")"));
  EXPECT_NE(retry.body.find("command grant has an unfinished execution; recovery must settle it before retry"),
            std::string::npos)
      << retry.body;
}

// An execution whose task ended in the middle of its run leaves its gate to
// the cancellation, which stops the tree, proves it gone and closes the row.
TEST_F(OrchestrationCommandGateBridgeTest, ACancellationRecoversAGateWhoseExecutionWasDropped) {
  auto services = orchestration::application_command_gate_services(*state_->database, state_->worktree_lifecycle_gate,
                                                                   *lifecycle_, *registry_);
  ASSERT_TRUE(services.has_value()) << services.error();
  const std::string granted = approval("long");
  orchestration::ExecuteCommandGateRequest request{"r",        "long", 1, "long", head_, granted, worktree_,
                                                   "sleep 30", 60'000, std::string("exec-dropped")};
  // Spawned rather than awaited, so that the task can be aborted while its command sleeps.
  auto task = rt::spawn(runtime_->executor(), orchestration::execute_command_gate(*services, request));
  const auto recorded_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text("SELECT COUNT(*) FROM orchestration_command_executions") != "1" &&
         std::chrono::steady_clock::now() < recorded_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Lets the helper get from the recorded row to the running command, so that the abort falls in
  // the middle of the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  task.abort();
  // Kept beyond the loop: the registry drops its entry once the gate is recovered, and finished()
  // is still checked on this object at the end.
  std::shared_ptr<orchestration::CommandGateControl> control;
  const auto settled_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The abort takes effect on the runtime's threads, not before abort() returns, so the marks it
  // leaves are polled for.
  while (std::chrono::steady_clock::now() < settled_by) {
    auto found = registry_->find("exec-dropped");
    // The flag goes first, then the text.
    if (found.has_value() && *found != nullptr && (*found)->owner_abandoned() && (*found)->failure()) {
      control = *found;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->failure().value_or(""),
            "Command gate exec-dropped execution owner ended before exact terminal proof; registry ownership is "
            "retained for recovery");
  EXPECT_EQ(text("SELECT status FROM orchestration_command_executions"), "reserved");

  // A row that is not the gate's own is neither failed nor lets it go.
  sql("UPDATE orchestration_command_executions SET step_id = 'slow'");
  // The row now names step "slow" while the registration says "long", so the owners r/slow/1 and
  // r/long/1 disagree and the recovery stops before changing either.
  const auto refused = call("orchestration_cancel_command_gate", R"({"executionId":"exec-dropped"})");
  EXPECT_NE(refused.body.find("in-process recovery failed: Durable command execution owner r/slow/1 does not match "
                              "retained registry owner r/long/1"),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(text("SELECT status FROM orchestration_command_executions"), "reserved");
  EXPECT_TRUE(registered("exec-dropped"));
  // Restores the row's true owner; the same cancellation then goes through.
  sql("UPDATE orchestration_command_executions SET step_id = 'long'");

  const auto cancelled = call("orchestration_cancel_command_gate", R"({"executionId":"exec-dropped"})");
  EXPECT_EQ(cancelled.body, "true");
  // The row is closed as failed, not completed: the execution that would have produced a result is
  // gone, so there is none to store.
  EXPECT_EQ(text("SELECT status || ': ' || error_message FROM orchestration_command_executions"),
            "failed: command execution owner was interrupted after its exact process was proven absent");
  EXPECT_FALSE(registered("exec-dropped"));
  EXPECT_TRUE(control->finished());
  EXPECT_TRUE(worktree::prove_command_gate_process_absent("exec-dropped").has_value());
}

// Approving needs the person at the machine: the confirm program stands in.
class OrchestrationApprovalDecisionBridgeTest : public OrchestrationCommandGateBridgeTest {
 protected:
  // Called by the test and not from SetUp, since the other tests need either no confirmer or one
  // of their own.
  void answer_with_program() {
    confirm::ConfirmEnvironment env;
    // Without the variable, the fake program is looked for under the current folder, which must
    // then be the source root.
    const char* source = std::getenv("QZ_SOURCE_DIR");
    const std::filesystem::path root = source != nullptr ? source : std::filesystem::current_path();
    env.program = (root / "tests" / "fakes" / "confirm_program.sh").string();
    env.search_path = "/usr/bin:/bin";
    app_.state().manage(confirm::Confirmer::start(runtime_->executor(), env));
  }
  // COALESCE is needed because joining text with NULL gives NULL in SQL; an undecided approval
  // reads "pending -".
  std::string status(const std::string& id) {
    return text("SELECT status || ' ' || COALESCE(decided_by, '-') FROM orchestration_approvals WHERE id = '" + id +
                "'");
  }
  // Where the fake program writes the question it was asked, so a missing file means that nothing
  // was asked. root_ belongs to a base class and is built before this member.
  std::filesystem::path asked_ = root_.path() / "confirm.txt";
  ScopedEnv record_{"FAKE_CONFIRM_RECORD", asked_.string()};
};

TEST_F(OrchestrationApprovalDecisionBridgeTest, AnApprovalIsStoredOnlyAfterThePersonConfirmed) {
  answer_with_program();
  const std::string id = approval("echo", false);
  {
    // Tells the fake program how to end: "1" stands for a refusal, "signal" for a dialog that dies
    // and "0" for a confirmation. The inner blocks restore the variable before the next value is
    // set.
    ScopedEnv act("FAKE_CONFIRM_ACT", "1");
    const auto declined = call("orchestration_approve_decision", R"({"approvalId":")" + id + R"("})");
    EXPECT_EQ(declined.body, R"("Native orchestration approval was cancelled")");
    // Still pending, so the same approval can be put to the person again below.
    EXPECT_EQ(status(id), "pending -");
  }
  {
    ScopedEnv act("FAKE_CONFIRM_ACT", "signal");
    const auto closed = call("orchestration_approve_decision", R"({"approvalId":")" + id + R"("})");
    EXPECT_EQ(closed.body, R"("Native orchestration approval dialog closed unexpectedly")");
    EXPECT_EQ(status(id), "pending -");
  }
  ScopedEnv act("FAKE_CONFIRM_ACT", "0");
  // Who decided is stored as the caller gave it.
  const auto approved = call("orchestration_approve_decision", R"({"approvalId":")" + id + R"(","decidedBy":"reviewer"})");
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_NE(approved.body.find(R"("status":"approved")"), std::string::npos) << approved.body;
  EXPECT_EQ(status(id), "approved reviewer");
  const std::string question = read_text_file(asked_);
  EXPECT_NE(question.find("Allow command once"), std::string::npos) << question;
  // In a raw string the backslashes are part of the text looked for: the recorded question holds
  // the command's quotes in escaped form.
  EXPECT_NE(question.find(R"(Command: \"echo hi\")"), std::string::npos) << question;

  // What was approved runs.
  const json::Value ran = execute("echo", id);
  EXPECT_EQ(json::to_string(*ran.find("stdout")), R"("hi\n")");
}

TEST_F(OrchestrationApprovalDecisionBridgeTest, RejectionsNeedNoDialogAndNobodyToAskRefusesApprovals) {
  // No confirmation channel at all.
  const std::string id = approval("echo", false);
  // With no confirmer registered, the answer is the same as for a dialog that died: the approval
  // is refused and its row left pending, not approved by default.
  const auto unasked = call("orchestration_resolve_approval", R"({"input":{"approvalId":")" + id + R"(","approved":true}})");
  EXPECT_EQ(unasked.body, R"("Native orchestration approval dialog closed unexpectedly")");
  EXPECT_EQ(status(id), "pending -");

  const auto rejected = call("orchestration_resolve_approval",
                             R"({"input":{"approvalId":")" + id + R"(","approved":false,"note":"not now"}})");
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  // The dash shows that no decidedBy was sent and none was filled in.
  EXPECT_EQ(status(id), "rejected -");
  EXPECT_FALSE(std::filesystem::exists(asked_));
  // A decision is final: even the same decision given twice is refused, with the earlier one
  // named.
  const auto again = call("orchestration_reject_decision", R"({"approvalId":")" + id + R"("})");
  EXPECT_NE(again.body.find("approval " + id + " was already rejected"), std::string::npos) << again.body;
  const auto empty = call("orchestration_reject_decision", R"({"approvalId":""})");
  EXPECT_NE(empty.body.find("approvalId must not be empty"), std::string::npos) << empty.body;
}

// Rejected from elsewhere while the question is open: the confirmation's
// second look refuses it.
class RejectingWhileAsked final : public confirm::ConfirmAnswerer {
 public:
  explicit RejectingWhileAsked(std::function<void()> reject) : reject_(std::move(reject)) {}
  // The callback runs before the answer is returned, so by the time the command sees a
  // confirmation the row is already rejected.
  boost::asio::awaitable<confirm::ConfirmOutcome> answer(confirm::ConfirmRequest) override {
    reject_();
    co_return confirm::ConfirmOutcome::kConfirmed;
  }
  [[nodiscard]] std::string describe() const override { return "rejecting"; }

 private:
  std::function<void()> reject_;
};

TEST_F(OrchestrationApprovalDecisionBridgeTest, ARejectionWhileTheQuestionIsOpenWins) {
  const std::string id = approval("echo", false);
  // The lambda refers to the test's id and fixture, and both outlive the call below, during which
  // it runs.
  app_.state().manage(std::make_shared<confirm::Confirmer>(std::make_shared<RejectingWhileAsked>([&] {
    auto rejected = orchestration::resolve_orchestration_approval(
        *state_->database, {id, false, "elsewhere", {}});
    EXPECT_TRUE(rejected.has_value());
  })));
  const auto approved = call("orchestration_approve_decision", R"({"approvalId":")" + id + R"("})");
  // The person's yes does not override the row: its status is checked again after the answer, and
  // a rejected approval cannot be approved.
  EXPECT_EQ(approved.body, R"("Database error: Invalid orchestration request: approval )" + id +
                               R"( is rejected, not pending")");
  // The decision made during the question stands, together with the name it was given under.
  EXPECT_EQ(status(id), "rejected elsewhere");
}

}  // namespace
}  // namespace qz::testing
