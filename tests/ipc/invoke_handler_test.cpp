/*
 * Drives the command dispatcher from a raw payload to the settled reply. A table maps names to
 * rows that describe how each parameter is drawn from the managed state or the payload;
 * invoke_handler finds the row, extracts the arguments in order and runs the function, either at
 * once or as a coroutine. The fixture supplies the executor for coroutines through one worker
 * thread, and Answer carries the outcome back to the test thread. SetUp fills the table before the
 * worker starts, and TearDown must let the worker finish before the members go.
 */
#include "ipc/invoke_handler.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "core/json/parse.hpp"
#include "core/panic/panic.hpp"
#include "core/panic/thread_name.hpp"
#include "ipc/command.hpp"

namespace qz::ipc {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int calls = 0;
};

// Records the answer of one call.
struct Answer {
  // Declared before future, whose initializer reads it; members are initialized in declaration
  // order.
  std::promise<CommandOutcome> promise;
  std::future<CommandOutcome> future = promise.get_future();

  // The reply keeps a pointer to this Answer, so the Answer must stay in place until the call is
  // settled. A second answer would make set_value throw.
  IpcReply reply() {
    return IpcReply([this](CommandOutcome outcome) { promise.set_value(std::move(outcome)); });
  }
  bool ready() const { return future.wait_for(0s) == std::future_status::ready; }
  // Takes the value out of the future, so it can be called once per Answer; it blocks until there
  // is one.
  CommandOutcome get() { return future.get(); }
};

// Throws on malformed JSON through value(), so a typo in a test's payload stops that test.
json::Value parse_payload(std::string_view text) { return json::parse(text).value(); }

class InvokeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.state().manage(counter_);
    // The extractors listed after the function fill its parameters in the same order. The result
    // joins all three arguments, so "s" with no limit and a false flag gives "s:none:no".
    table_.add(sync_command(
        "test_sync_command", 2,
        [](Counter& counter, std::string session_id, std::optional<std::int64_t> limit, bool flag) {
          ++counter.calls;
          return session_id + ":" + (limit ? std::to_string(*limit) : "none") + ":" + (flag ? "yes" : "no");
        },
        state<Counter>("state"), arg<std::string>("sessionId"), optional_arg<std::int64_t>("limit"),
        arg<bool>("flag")));
    table_.add(sync_command(
        "documentation_save_document", 53, [](std::string) {}, arg<std::string>("documentId")));
    // SetUp manages a Counter but no std::string, so extracting this state fails before the empty
    // function is reached.
    table_.add(sync_command(
        "test_unmanaged_state", 2, [](std::string&) {}, state<std::string>("appState")));
    table_.add(sync_command(
        "test_failing_command", 2,
        [](bool app_error) -> Result<int, AppError> {
          if (app_error) return fail(AppError::session_not_found("s1"));
          return 7;
        },
        arg<bool>("appError")));
    table_.add(sync_command(
        "test_text_error", 2, []() -> std::expected<void, std::string> { return std::unexpected("no luck"); }));
    // Waiting on the timer suspends the coroutine instead of holding the worker, which lets calls
    // with a shorter delay overtake it.
    table_.add(async_command(
        "test_async_echo", 2,
        [](std::string text, std::int64_t delay_ms) -> boost::asio::awaitable<std::string> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                          std::chrono::milliseconds(delay_ms));
          co_await timer.async_wait(boost::asio::use_awaitable);
          co_return text;
        },
        arg<std::string>("text"), arg<std::int64_t>("delayMs")));
    table_.add(async_command(
        "test_async_panics", 2,
        [](std::string why) -> boost::asio::awaitable<int> {
          if (!why.empty()) QZ_PANIC("{}", why);
          co_return 0;
        },
        arg<std::string>("why")));
    table_.add(async_command("test_async_no_params", 2,
                             [this]() -> boost::asio::awaitable<int> { co_return ++counter_->calls; }));
    // Started last, after the rows are in place. The work guard keeps run() from returning while
    // no task is queued.
    worker_ = std::thread([this] { io_.run(); });
  }

  // Dropping the guard lets run() return once the outstanding tasks are done; join then waits for
  // that. A std::thread destroyed while still joinable would end the process.
  void TearDown() override {
    work_.reset();
    worker_.join();
  }

  // Passes the call on without waiting for asynchronous work. The result tells whether the name
  // was found in the table, not whether the command succeeded.
  bool call(std::string name, Payload payload, Answer& answer) {
    return invoke_handler(table_, io_.get_executor(),
                          IpcCall{IpcMessage{std::move(name), std::move(payload), {"main", app_}}, answer.reply(), {}});
  }

  // Calls and waits for the answer.
  CommandOutcome run(std::string name, Payload payload) {
    // Lives on this stack frame, so run may not return before the reply has been used; the
    // blocking get sees to that.
    Answer answer;
    EXPECT_TRUE(call(std::move(name), std::move(payload), answer));
    EXPECT_EQ(answer.future.wait_for(30s), std::future_status::ready);
    return answer.get();
  }

  shell::ApplicationHandle app_;
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  CommandTable table_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread worker_;
};

// Every extraction failure has its exact text, and the command never runs.
TEST_F(InvokeHandlerTest, RejectionTexts) {
  const std::string missing =
      "invalid args `sessionId` for command `test_sync_command`: command test_sync_command missing required key sessionId";
  // A megabyte-long value is echoed only up to its first 300 characters.
  std::string long_value;
  std::string echoed;
  // é takes two bytes: 500,000 of them make 1,000,000 bytes, and the 300 that are echoed make 600.
  // A limit counted in bytes would stop after 150.
  for (int i = 0; i < 500'000; ++i) long_value += "é";
  for (int i = 0; i < 300; ++i) echoed += "é";
  struct Case {
    const char* what;
    Payload payload;
    std::string text;
  };
  // Extraction stops at the first argument that fails, so the text names that one. limit is
  // optional: when sessionId is valid and limit is absent, as in the tenth case, the missing flag
  // is reported. A null for sessionId counts as present with the wrong type, not as missing.
  const Case cases[] = {
      {"empty object", parse_payload("{}"), missing},
      {"snake_case key is not the key", parse_payload(R"({"session_id":"a","flag":true})"), missing},
      {"array payload has no members", parse_payload("[1,2]"), missing},
      {"text payload has no members", parse_payload(R"("sessionId")"), missing},
      {"number payload has no members", parse_payload("5"), missing},
      {"null for a required argument is decoded",
       parse_payload(R"({"sessionId":null,"flag":true})"),
       "invalid args `sessionId` for command `test_sync_command`: invalid type: null, expected a string"},
      {"wrong shape", parse_payload(R"({"sessionId":5,"flag":true})"),
       "invalid args `sessionId` for command `test_sync_command`: invalid type: integer `5`, expected a string"},
      {"later argument wrong", parse_payload(R"({"sessionId":"a","limit":"x","flag":true})"),
       "invalid args `limit` for command `test_sync_command`: invalid type: string \"x\", expected i64"},
      {"long value", parse_payload(R"({"sessionId":"a","limit":")" + long_value + R"(","flag":true})"),
       "invalid args `limit` for command `test_sync_command`: invalid type: string \"" + echoed + "…\", expected i64"},
      {"second missing after first valid", parse_payload(R"({"sessionId":"a"})"),
       "invalid args `flag` for command `test_sync_command`: command test_sync_command missing required key flag"},
      {"bytes payload", Bytes{1, 2, 3},
       "invalid args `sessionId` for command `test_sync_command`: command test_sync_command expected a value for key "
       "sessionId but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = run("test_sync_command", c.payload);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), json::Value(c.text));
  }
  // Synchronous commands run inside the handler call on this thread, so the count is final here.
  EXPECT_EQ(counter_->calls, 0);
}

// The retired commands show their name in double quotes, in both places.
TEST_F(InvokeHandlerTest, QuotedCommandNames) {
  auto outcome = run("documentation_save_document", parse_payload("{}"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), json::Value("invalid args `documentId` for command `\"documentation_save_document\"`: "
                                         "command \"documentation_save_document\" missing required key documentId"));
}

TEST_F(InvokeHandlerTest, ResultsAndCommandErrors) {
  auto ok = run("test_sync_command", parse_payload(R"({"sessionId":"s","flag":false,"extra":1})"));
  EXPECT_EQ(ok, CommandOutcome(json::Value("s:none:no")));
  auto with_null = run("test_sync_command", parse_payload(R"({"sessionId":"s","limit":null,"flag":true})"));
  EXPECT_EQ(with_null, CommandOutcome(json::Value("s:none:yes"))) << "null optional is absent";
  auto with_limit = run("test_sync_command", parse_payload(R"({"sessionId":"s","limit":3,"flag":true})"));
  EXPECT_EQ(with_limit, CommandOutcome(json::Value("s:3:yes")));

  EXPECT_EQ(run("test_failing_command", parse_payload(R"({"appError":false})")), CommandOutcome(json::Value(7)));
  // The AppError arrives as plain text, its message, on the error side of the outcome.
  EXPECT_EQ(run("test_failing_command", parse_payload(R"({"appError":true})")),
            CommandOutcome(std::unexpect, json::Value("Session not found: s1")));
  EXPECT_EQ(run("test_text_error", parse_payload("{}")), CommandOutcome(std::unexpect, json::Value("no luck")));
  EXPECT_EQ(run("documentation_save_document", parse_payload(R"({"documentId":"d"})")),
            CommandOutcome(json::Value())) << "a command without result answers null";

  auto unmanaged = run("test_unmanaged_state", parse_payload("{}"));
  ASSERT_FALSE(unmanaged.has_value());
  EXPECT_NE(unmanaged.error().as_string()->find("appState"), std::string::npos);
  EXPECT_NE(unmanaged.error().as_string()->find("test_unmanaged_state"), std::string::npos);
}

// Synchronous commands answer before the handler returns; asynchronous ones later, each on its own reply.
TEST_F(InvokeHandlerTest, SyncAnswersInsideAsyncAnswersLater) {
  Answer sync_answer;
  ASSERT_TRUE(call("test_sync_command", parse_payload(R"({"sessionId":"s","flag":true})"), sync_answer));
  EXPECT_TRUE(sync_answer.ready());

  // Started first but due 2000 ms later. Both calls share one worker, so fast can finish first
  // only if slow is suspended rather than blocking the thread.
  Answer slow;
  Answer fast;
  ASSERT_TRUE(call("test_async_echo", parse_payload(R"({"text":"slow","delayMs":2000})"), slow));
  ASSERT_TRUE(call("test_async_echo", parse_payload(R"({"text":"fast","delayMs":0})"), fast));
  EXPECT_FALSE(slow.ready());
  ASSERT_EQ(fast.future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(fast.get(), CommandOutcome(json::Value("fast")));
  EXPECT_FALSE(slow.ready()) << "the slow call must not have been answered by the fast one";
  ASSERT_EQ(slow.future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(slow.get(), CommandOutcome(json::Value("slow")));

  // delayMs is missing as well, but text comes first and is the one reported.
  auto async_failure = run("test_async_echo", parse_payload(R"({"text":1})"));
  EXPECT_EQ(async_failure, CommandOutcome(std::unexpect, json::Value("invalid args `text` for command "
                                                                     "`test_async_echo`: invalid type: integer `1`, "
                                                                     "expected a string")));
}

// A command without parameters ignores any payload, even bytes.
TEST_F(InvokeHandlerTest, ParameterlessCommandIgnoresPayload) {
  // The fixture makes a new Counter for each test, so the two calls count 1 and then 2.
  EXPECT_EQ(run("test_async_no_params", Bytes{0xff}), CommandOutcome(json::Value(1)));
  EXPECT_EQ(run("test_async_no_params", parse_payload("[null]")), CommandOutcome(json::Value(2)));
}

// A panicking task is recorded and its call still settled; the process goes on.
TEST_F(InvokeHandlerTest, PanickingTaskIsRejected) {
  auto outcome = run("test_async_panics", parse_payload(R"({"why":"broken invariant"})"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), json::Value("command task panicked: broken invariant"));
  // Uses the same worker thread again, which shows that its run() survived the panic.
  EXPECT_EQ(run("test_async_panics", parse_payload(R"({"why":""})")), CommandOutcome(json::Value(0)));
}

// A command marked to start on the blocking pool takes its first step on a
// pool thread and answers from there; one that panics there is still settled.
TEST_F(InvokeHandlerTest, APoolStartedCommandTakesItsFirstStepOnThePool) {
  auto row = async_command(
      "test_pool_started", 2,
      [](bool panics) -> boost::asio::awaitable<std::string> {
        if (panics) QZ_PANIC("failed on the pool");
        // Nothing is awaited before this, so the name read is that of the thread that took the
        // first step.
        co_return current_thread_name().value_or("unnamed");
      },
      arg<bool>("panics"));
  // Has to be set before the row is moved into the table.
  row.task_start = TaskStart::kOnBlockingPool;
  table_.add(std::move(row));

  EXPECT_EQ(run("test_pool_started", parse_payload(R"({"panics":false})")), CommandOutcome(json::Value("qz-blocking")));
  // The answer of a task that ended in its first slice is given on the pool
  // thread too, not handed to a runtime thread first.
  std::promise<std::string> answered_on;
  // Uses its own reply instead of Answer because the callback must note the thread it runs on;
  // Answer would show only the outcome.
  ASSERT_TRUE(invoke_handler(table_, io_.get_executor(),
                             IpcCall{IpcMessage{"test_pool_started", parse_payload(R"({"panics":false})"), {"main", app_}},
                                     IpcReply([&answered_on](CommandOutcome) {
                                       answered_on.set_value(current_thread_name().value_or("unnamed"));
                                     }),
                                     {}}));
  auto answering_thread = answered_on.get_future();
  ASSERT_EQ(answering_thread.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answering_thread.get(), "qz-blocking");
  EXPECT_EQ(run("test_pool_started", parse_payload(R"({"panics":true})")),
            CommandOutcome(std::unexpect, json::Value("command task panicked: failed on the pool")));
}

TEST_F(InvokeHandlerTest, UnknownNamesAreNotAnswered) {
  // Near misses and odd lengths: a different case, a trailing space, no characters at all, and a
  // mere prefix of a known name. Matching is exact, with nothing trimmed or folded.
  const std::string names[] = {
      "Test_sync_command", "test_sync_command ", "", "abcdefgh", std::string(57, 'a'), "test_sync",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Answer answer;
    EXPECT_FALSE(call(name, parse_payload("{}"), answer));
    EXPECT_FALSE(answer.ready());
  }
  // The empty name leaves both spaces around it, hence two in a row.
  EXPECT_EQ(unknown_command_text(""), "Command  not found");
  EXPECT_EQ(unknown_command_text("Test_sync_command"), "Command Test_sync_command not found");
}

TEST(NotImplementedCommandTest, AnswersWithItsName) {
  CommandTable table;
  table.add(not_implemented_command("list_sessions", 17, CommandMode::kSynchronous));
  shell::ApplicationHandle app;
  Answer answer;
  boost::asio::io_context io;
  // No thread runs io here, so the answer has to be given inside this call; otherwise get below
  // would block.
  ASSERT_TRUE(invoke_handler(table, io.get_executor(),
                             IpcCall{IpcMessage{"list_sessions", json::Value(), {"main", app}}, answer.reply(), {}}));
  EXPECT_EQ(answer.get(), CommandOutcome(std::unexpect, json::Value("NOT_IMPLEMENTED: list_sessions")));
}

}  // namespace
}  // namespace qz::ipc
