/*
 * Runs builds from start to end with real shell processes and checks what a user of the registry
 * sees: events, status, process tree and ownership records. launch returns once the build has
 * started or failed to start; its output is then read on the runtime's threads, so the tests poll
 * the registry or the recorded events before they judge a result. Further tests cover cancelling,
 * stopping by session and the guard that keeps a checkout from being used while a build can write
 * it. The group absence proof and the line splitter are tested without processes.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/session_tree.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "terminal/build/build_run_task.hpp"
#include "terminal/build/build_start.hpp"
#include "terminal/build/build_stop.hpp"
#include "terminal/build/build_writers.hpp"

namespace qz::terminal {
namespace {

using namespace std::chrono_literals;

// Real builds: /bin/sh trees started through the launch, their events
// recorded, the ownership store in the test's own folder.
class BuildRunTest : public ::testing::Test {
 protected:
  // The sink has to be in place before the first launch, or its events would go unrecorded.
  void SetUp() override { app_.set_event_sink(events_); }

  // Runs the coroutine on the runtime's executor and blocks the test thread until its result is
  // there. An awaitable can only be moved, hence the by-value parameter.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }

  // An empty folder argument stands for the fixture's work folder. Success means only that the
  // start was accepted, not that the build has ended.
  Result<void, std::string> launch(const std::string& entry, const std::string& command, std::string dir = {},
                                   const std::string& session = "s1") {
    BuildStartRequest request{.session_id = session,
                              .entry_id = entry,
                              .command = command,
                              .working_dir = dir.empty() ? work_.path().string() : std::move(dir),
                              .mark_activity = [this](std::string_view name) {
                                // The mark for the end of a build comes from its background task,
                                // so the list is guarded by a mutex.
                                std::lock_guard lock(marks_mutex_);
                                marks_.emplace_back(name);
                              }};
    return run(launch_build(app_, registry_, std::move(request)));
  }

  // The lock is a temporary that lives to the end of the full expression, so the report is built
  // under it and returned as a copy. Callers hold no lock afterwards and can poll freely.
  std::optional<BuildStatusReport> status(const std::string& entry) {
    return read_build_status(*registry_->runs.lock(), entry);
  }

  std::vector<std::string> completions(const std::string& entry) {
    std::vector<std::string> found;
    for (const auto& payload : events_->payloads_of("build-complete")) {
      // The closing quote is part of the search, so asking for "a" does not also find an entry
      // whose id merely begins with it.
      if (payload.find(R"("entryId":")" + entry + "\"") != std::string::npos) found.push_back(payload);
    }
    return found;
  }

  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last check, because the condition may have become true during the final 10 ms sleep.
    return done();
  }

  // Waits for the completion event, not for the status. A build ended by stop_session_builds sends
  // no such event, so those tests read the status directly.
  bool wait_finished(const std::string& entry) {
    return wait_until([&] { return !completions(entry).empty(); });
  }

  // Counts the entries of the ownership store. The folder may not have been created yet, which
  // counts as none; the error_code overload keeps that case from throwing.
  std::size_t record_count() const {
    const auto records = data_.path() / "process-ownership" / "v1";
    std::error_code error;
    if (!std::filesystem::is_directory(records, error)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(records), std::filesystem::directory_iterator()));
  }

  qz::testing::ScopedTempDir data_;
  // Declared after data_, whose path it needs, as members are initialised in the order of
  // declaration. The variable is set before any test body runs.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  qz::testing::ScopedTempDir work_;
  // Before the runtime, so they outlive it: a stopped build's task may still
  // mark its end while the runtime shuts down.
  std::mutex marks_mutex_;
  std::vector<std::string> marks_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  shell::ApplicationHandle app_;
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<BuildRegistry> registry_ = std::make_shared<BuildRegistry>();
};

TEST_F(BuildRunTest, AFailingBuildReportsItsLinesAndExitCodeOnce) {
  // The sleep of 1.2 s leaves room for a timed progress event between the last output line and the
  // exit.
  ASSERT_TRUE(launch("b1", "echo compiling; echo oops >&2; sleep 1.2; exit 3").has_value());
  ASSERT_TRUE(wait_finished("b1"));
  EXPECT_EQ(completions("b1"),
            std::vector<std::string>{
                R"({"sessionId":"s1","entryId":"b1","success":false,"exitCode":3,"artifactPath":null})"});
  const auto progress = events_->payloads_of("build-progress");
  ASSERT_GE(progress.size(), 3u);  // two lines and at least one tick
  // Whichever of the two lines was read first, the stdout line has its own event.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& payload) {
    return payload.starts_with(
        R"({"sessionId":"s1","entryId":"b1","phase":"Compiling","lastLine":"compiling","elapsedMs":)");
  })) << ::testing::PrintToString(progress);
  // 14 is the length of "build-complete": nothing may be recorded after the completion event.
  EXPECT_EQ(events_->snapshot().back().substr(0, 14), "build-complete");
  const auto report = status("b1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, "failed");
  EXPECT_EQ(report->exit_code, 3);
  EXPECT_EQ(report->recent_log.size(), 2u);
  // By the time the completion event is seen, the ownership record is already gone.
  EXPECT_EQ(record_count(), 0u);
  std::lock_guard lock(marks_mutex_);
  EXPECT_EQ(marks_, (std::vector<std::string>{"build_start", "build_end"}));
}

TEST_F(BuildRunTest, ABackgroundProcessHoldingThePipesDoesNotKeepTheBuildOpen) {
  // The background sleep inherits the output pipes and would hold them open for 1000 s. A build
  // that waited for end of file would run into the 20 s limit of wait_finished.
  ASSERT_TRUE(launch("bg", "sleep 1000 & echo sleeper $!; exit 0").has_value());
  ASSERT_TRUE(wait_finished("bg"));
  EXPECT_EQ(completions("bg").front(),
            R"({"sessionId":"s1","entryId":"bg","success":true,"exitCode":0,"artifactPath":null})");
  const std::string line = status("bg")->recent_log.at(0);
  // The line reads like "sleeper 1234"; the text after the space is the pid.
  const pid_t sleeper = std::stoi(line.substr(line.find(' ') + 1));
  // Signal 0 sends nothing and only asks whether the pid exists. The check is repeated because a
  // killed process keeps its pid until it has been reaped.
  EXPECT_TRUE(wait_until([&] { return ::kill(sleeper, 0) != 0; })) << "sleeper " << sleeper << " still runs";
  EXPECT_EQ(status("bg")->status, "success");
}

TEST_F(BuildRunTest, CancelStopsTheTreeAndCompletesOnceWithoutAnExitCode) {
  ASSERT_TRUE(launch("c1", "echo started; sleep 30").has_value());
  // Seeing the first line proves that the shell is running, so the cancel below meets a live
  // process tree.
  ASSERT_TRUE(wait_until([&] { return status("c1")->last_line == "started"; }));
  const auto leader = registry_->runs.lock()->at("c1").leader_pid.value();
  // A second start of the running id starts nothing.
  ASSERT_TRUE(launch("c1", "echo second").has_value());
  EXPECT_EQ(registry_->runs.lock()->at("c1").leader_pid, leader);
  EXPECT_EQ(record_count(), 1u);

  auto cancelled = run(cancel_build(registry_, app_, "c1"));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  // Read without waiting: cancel_build returns only after the completion event has been sent.
  EXPECT_EQ(completions("c1"),
            std::vector<std::string>{
                R"({"sessionId":"s1","entryId":"c1","success":false,"exitCode":null,"artifactPath":null})"});
  const auto report = status("c1");
  EXPECT_EQ(report->status, "failed");
  EXPECT_EQ(report->phase, "Cancelled");
  EXPECT_EQ(report->last_line, kBuildCancelledLine);
  EXPECT_FALSE(report->exit_code);
  // Asks for the whole session, not just the leader, so a surviving child such as the sleep would
  // show up here.
  auto members = process::session_members(static_cast<pid_t>(leader));
  ASSERT_TRUE(members.has_value());
  EXPECT_TRUE(members->empty());
  // The run task ends without a second completion.
  EXPECT_TRUE(wait_until([&] { return record_count() == 0; }));
  // A missing event cannot be polled for, so the test allows some time for a wrong second
  // completion to appear.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(completions("c1").size(), 1u);
  // Cancelling a build that has already ended, or an id never seen, succeeds and sends nothing.
  EXPECT_TRUE(run(cancel_build(registry_, app_, "c1")).has_value());
  EXPECT_TRUE(run(cancel_build(registry_, app_, "unknown")).has_value());
  EXPECT_EQ(completions("c1").size(), 1u);
}

TEST_F(BuildRunTest, AMissingWorkingFolderFailsTheStartAndTheEntry) {
  const std::string missing = (work_.path() / "gone").string();
  auto started = launch("m1", "echo never", missing);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "failed to start build: No such file or directory (os error 2)");
  // Even a start that fails sends one completion, already there when launch returns. The same
  // error text becomes the last line of the entry.
  EXPECT_EQ(completions("m1"),
            std::vector<std::string>{
                R"({"sessionId":"s1","entryId":"m1","success":false,"exitCode":null,"artifactPath":null})"});
  EXPECT_EQ(status("m1")->last_line, started.error());
  EXPECT_EQ(status("m1")->status, "failed");
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(BuildRunTest, LinesCutAcrossReadsArriveWhole) {
  // Octal 303 251 is the UTF-8 form of é, split here by a pause so that its bytes tend to arrive
  // in separate reads. Byte 377 can never occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  // "last" has no newline and must still be delivered at the end. The raw string leaves the
  // backslashes for printf.
  ASSERT_TRUE(launch("u1", R"(printf 'caf\303'; sleep 0.3; printf '\251 ok\r\nbad \377 byte\nlast')").has_value());
  ASSERT_TRUE(wait_finished("u1"));
  EXPECT_EQ(status("u1")->recent_log, (std::vector<std::string>{"café ok", "bad \xEF\xBF\xBD byte", "last"}));
}

TEST_F(BuildRunTest, SessionStopTakesOnlyThatSessionsBuildsUnderTheRoot) {
  const auto inner = work_.path() / "inner";
  std::filesystem::create_directories(inner);
  qz::testing::ScopedTempDir other;
  // Builds a and c share a folder but not a session, a and b share a session but not a folder.
  // Each stop below can therefore go wrong in either way and be noticed.
  ASSERT_TRUE(launch("a", "sleep 30", inner.string()).has_value());
  ASSERT_TRUE(launch("b", "sleep 30", other.path().string()).has_value());
  ASSERT_TRUE(launch("c", "sleep 30", inner.string(), "s2").has_value());

  // The guard names every build that can still write the checkout.
  EXPECT_EQ(check_checkout_build_writers(*registry_, "s9", work_.path().string()).error(),
            "A running build can still write this checkout: a (session s1, cwd " + inner.string() +
                "), c (session s2, cwd " + inner.string() + ")");
  // A root that does not exist selects nothing, and stopping nothing is a success.
  EXPECT_TRUE(run(stop_session_builds(registry_, "s1", std::string("/no/such/root"))).has_value());
  EXPECT_EQ(status("a")->status, "running");

  const auto stopped_s1_root = run(stop_session_builds(registry_, "s1", work_.path().string()));
  ASSERT_TRUE(stopped_s1_root.has_value()) << stopped_s1_root.error();
  EXPECT_EQ(status("a")->phase, "Cancelled");
  EXPECT_EQ(status("b")->status, "running");
  EXPECT_EQ(status("c")->status, "running");
  // Without a root the stop takes the session's remaining builds wherever they run, here b.
  const auto stopped_s1_all = run(stop_session_builds(registry_, "s1", std::nullopt));
  ASSERT_TRUE(stopped_s1_all.has_value()) << stopped_s1_all.error();
  EXPECT_EQ(status("b")->phase, "Cancelled");
  EXPECT_TRUE(completions("a").empty());
  const auto stopped_s2_all = run(stop_session_builds(registry_, "s2", std::nullopt));
  ASSERT_TRUE(stopped_s2_all.has_value()) << stopped_s2_all.error();
  EXPECT_TRUE(check_checkout_build_writers(*registry_, "s1", work_.path().string()).has_value());
}

TEST_F(BuildRunTest, AStopBeforePublicationAsksForARetryAndKeepsTheEntryRunning) {
  // Reserved but never published: the state between taking the id and having a process registered
  // for it.
  auto key = reserve_build(*registry_->runs.lock(), "early", "s1", work_.path().string());
  ASSERT_TRUE(key);
  auto cancelled = run(cancel_build(registry_, app_, "early"));
  EXPECT_EQ(cancelled.error(),
            "Build early is still starting and has no durable process-group registration yet; retry cleanup.");
  // The entry has to stay running: it may still get a process, so it must not look finished, and a
  // later cleanup can find it again.
  EXPECT_EQ(status("early")->status, "running");
  EXPECT_EQ(status("early")->phase, "Shutdown blocked");
  EXPECT_TRUE(completions("early").empty());
  // The session stop reports it the same way and fails.
  auto stopped = run(stop_session_builds(registry_, "s1", std::nullopt));
  EXPECT_EQ(stopped.error(), cancelled.error());
}

// The absence proof on a clock of the test's own: 79 pauses of 25 ms at most.
// The guard compares canonical paths component by component, letter case
// included: a build in one folder leaves a sibling that differs only in case,
// or whose name merely begins with it, free for another session.
TEST(CheckoutBuildWritersTest, OverlapIsJudgedOnCanonicalCaseSensitivePaths) {
  qz::testing::ScopedTempDir root;
  const auto build_dir = root.path() / "Work";
  // "Work" and "work" must be two folders, so the test needs a file system that tells letter case
  // apart.
  for (const char* name : {"Work", "work", "Work-2", "Work/sub"}) std::filesystem::create_directories(root.path() / name);
  BuildRegistry registry;
  // A reservation without a process is enough to count as a build that can write.
  ASSERT_TRUE(reserve_build(*registry.runs.lock(), "b1", "s1", build_dir.string()));
  const std::string blocked = "A running build can still write this checkout: b1 (session s1, cwd " + build_dir.string() + ")";
  // Overlap counts in both directions, so a checkout inside the build folder and one containing it
  // are both blocked, even when the path has `..` in it or ends in folders that do not exist. The
  // last row has no overlap, yet it is blocked because the build belongs to the asking session.
  const struct {
    std::string checkout;
    std::string session;
    bool blocks;
  } cases[] = {
      {(root.path() / "work").string(), "s2", false},
      {(root.path() / "Work-2").string(), "s2", false},
      {(root.path() / "Work/sub").string(), "s2", true},
      {(root.path() / "Work/../Work/new/deeper").string(), "s2", true},
      {root.path().string(), "s2", true},
      {(root.path() / "work").string(), "s1", true},
  };
  for (const auto& c : cases) {
    const auto checked = check_checkout_build_writers(registry, c.session, c.checkout);
    if (c.blocks) {
      ASSERT_FALSE(checked.has_value()) << c.checkout;
      EXPECT_EQ(checked.error(), blocked) << c.checkout;
    } else {
      // The message is evaluated only when the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(checked.has_value()) << c.checkout << ": " << checked.error();
    }
  }
}

TEST(BuildProofTest, ProofGivesUpAfterEightyAttemptsAndSucceedsOnTheLast) {
  auto runtime = rt::Runtime::start(2);
  // With 0 the first check succeeds and nothing is waited. With 79 the 80th check succeeds after
  // 79 pauses, 79 * 25 = 1975 ms. With 80 the limit is reached after the same 1975 ms, since no
  // pause follows the last check.
  for (const int present_for : {0, 79, 80}) {
    int attempts = 0;
    std::chrono::milliseconds waited{0};
    // Adds up the requested delay and returns at once, so the test takes no real time. The
    // references it captures stay valid because block_on finishes within the loop body.
    BuildPause pause = [&waited](std::chrono::milliseconds delay) -> boost::asio::awaitable<void> {
      waited += delay;
      co_return;
    };
    GroupAbsenceCheck check = [&attempts, present_for]() -> Result<bool, std::string> {
      return ++attempts > present_for;
    };
    auto proven = qz::testing::block_on(runtime->executor(), prove_build_group_absent(77, check, pause));
    EXPECT_EQ(proven.has_value(), present_for < 80) << present_for;
    EXPECT_EQ(attempts, std::min(present_for + 1, 80));
    EXPECT_EQ(waited, std::chrono::milliseconds(25 * std::min(present_for, 79)));
    if (!proven.has_value()) {
      EXPECT_EQ(proven.error(), "build process group 77 is still running or cannot be verified absent");
    }
  }
  // A check that itself fails is not reported as a group still running; its error comes back under
  // a different message.
  GroupAbsenceCheck broken = []() -> Result<bool, std::string> { return fail(std::string("no /proc")); };
  auto failed = qz::testing::block_on(runtime->executor(), prove_build_group_absent(77, broken, real_build_pause()));
  EXPECT_EQ(failed.error(), "build process-group proof failed: no /proc");
}

TEST(BuildLineSplitterTest, CarriesPartialLinesAndDropsCarriageReturns) {
  BuildLineSplitter splitter;
  std::vector<std::string> lines;
  auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  // The carriage return ends one chunk and its newline starts the next, yet "one" comes out
  // without it. "two" is joined from two chunks, the empty line is kept, and "three" has no
  // newline, so only finish delivers it.
  for (std::string_view chunk : {"one\r", "\ntw", "o\n\nthr", "ee"}) splitter.feed(chunk, collect);
  splitter.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
}

}  // namespace
}  // namespace qz::terminal
