/*
 * Exercises one-shot command runs end to end with real /bin/sh children, temporary directories and
 * /proc. The fixture builds a command spec, runs it to completion on its own runtime and hands
 * back the captured output or an error string. Tests then look past that answer at what the run
 * left behind: processes, ownership records and references to the guard. The last test starts the
 * run as a separate task instead, so that it can abandon it midway.
 */
#include "agents/process/oneshot_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "agents/process/ownership_context.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::HasError;
using qz::testing::IsOk;
using namespace std::chrono_literals;

// Whether a process is gone: no entry, or a zombie waiting for its reaper.
bool process_gone(const std::string& pid) {
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // spaces or parentheses. Searching for the last ')' copes with that: in "812 (a) b) Z 1" it
  // finds the one after b, and two characters on is 'Z'.
  const std::string stat = qz::testing::read_text_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class OneshotRunnerTest : public ::testing::Test {
 protected:
  Result<OneshotCommandOutput, std::string> run(const std::string& script,
                                                std::chrono::milliseconds timeout = 30s) {
    return qz::testing::block_on(runtime_->executor(), run_contained_oneshot(spec_for(script, timeout)));
  }
  OneshotCommandSpec spec_for(const std::string& script, std::chrono::milliseconds timeout) {
    // The spec shares guard_, so the use count stays above 1 for as long as a run keeps its copy.
    return OneshotCommandSpec{.repository_guard = guard_,
                              .program = "/bin/sh",
                              .args = {"-c", script},
                              .working_dir = dir_.path().string(),
                              .timeout = timeout};
  }
  [[nodiscard]] std::size_t record_count() const {
    auto context = resolve_process_ownership_paths();
    // A store that was never created counts as zero records, the same as an empty one.
    if (!context.has_value() || !stdfs::exists(context->records_dir)) return 0;
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(context->records_dir), {}));
  }

  // Declaration order matters: data_dir_ is built from dir_, and the runtime, declared last, is
  // destroyed first, while the directory and the environment setting still exist.
  qz::testing::ScopedTempDir dir_;
  qz::testing::ScopedEnv data_dir_{"QUILLARBOR_APP_DATA_DIR", (dir_.path() / "data").string()};
  std::shared_ptr<int> guard_ = std::make_shared<int>(0);
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
};

// What a finished program printed, and how it ended, in the answer's own form.
TEST_F(OneshotRunnerTest, OutputAndExitCodes) {
  struct Case {
    const char* script;
    const char* expected_json;
  };
  // The byte \377 is not valid UTF-8, so it comes back as U+FFFD. Death by signal has no exit code
  // and gives null, while closing both outputs early must not lose the exit code 0.
  const Case cases[] = {
      {"printf 'a\\377b'; printf 'err' >&2; exit 3", R"({"stdout":"a\uFFFDb","stderr":"err","exit_code":3})"},
      {"pwd", nullptr},  // checked below: runs in the working directory
      {"kill -9 $$", R"({"stdout":"","stderr":"","exit_code":null})"},
      {"exec 1>&-; exec 2>&-; exit 0", R"({"stdout":"","stderr":"","exit_code":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = run(c.script);
    ASSERT_THAT(result, IsOk());
    if (c.expected_json != nullptr) {
      auto expected = json::parse(c.expected_json);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(json::encode(*result), *expected);
    } else {
      EXPECT_EQ(result->stdout_text, stdfs::canonical(dir_.path()).string() + "\n");
    }
  }
  EXPECT_EQ(record_count(), 0u);
  // Only the fixture's own pointer is left, so every run had dropped its copy by the time it
  // answered.
  EXPECT_EQ(guard_.use_count(), 1);
}

// Past the cap the rest is still read (the writer finishes) and dropped.
TEST_F(OneshotRunnerTest, OutputBeyondTheCapIsReadAndCut) {
  // Of the 5,000,000 bytes written, 4,194,304 are kept and 805,696 dropped. The shell reaches the
  // echo only once the pipeline has ended, so "done" shows that the writer was not left blocked on
  // a full pipe.
  auto result = run("head -c 5000000 /dev/zero | tr '\\0' a; echo done >&2");
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->stdout_text, std::string(4'194'304, 'a') + "\n[output truncated after 4194304 bytes]");
  EXPECT_EQ(result->stderr_text, "done\n");
  EXPECT_EQ(result->exit_code, 0);
}

// A background child of a program that exits at once dies with the run.
TEST_F(OneshotRunnerTest, GrandchildrenAreEndedWithTheRun) {
  // The sleeper inherits the shell's stdout, so the pipe stays open after the shell exits with 4.
  auto result = run("sleep 60 & echo $!; exit 4");
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 4);
  const std::string pid = result->stdout_text.substr(0, result->stdout_text.find('\n'));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(OneshotRunnerTest, TimedOutTreeIsEndedAndItsRecordRemoved) {
  const auto before = std::chrono::steady_clock::now();
  // The shell's PID goes to a file because a timed-out run returns an error and no output.
  auto result = run("echo $$ > pid; sleep 60", 1s);
  EXPECT_THAT(result, HasError("Command timed out after 1s"));
  // Well under the 60 seconds of the sleep, so a run that merely waited for the script would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  const std::string pid = qz::testing::read_text_file(dir_.path() / "pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(process_gone(pid.substr(0, pid.find('\n'))));
  EXPECT_EQ(record_count(), 0u);
  EXPECT_EQ(guard_.use_count(), 1);
}

TEST_F(OneshotRunnerTest, MissingProgramLeavesNoRecord) {
  auto spec = spec_for("", 30s);
  spec.program = (dir_.path() / "no-such-program").string();
  spec.args.clear();
  auto result = qz::testing::block_on(runtime_->executor(), run_contained_oneshot(std::move(spec)));
  EXPECT_THAT(result, HasError("Failed to run command: No such file or directory (os error 2)"));
  EXPECT_EQ(record_count(), 0u);
}

// A caller that stops waiting drops only the answer: the tree is still ended
// and proven, and the guard released.
TEST_F(OneshotRunnerTest, DroppedCallerStillEndsTheRun) {
  std::promise<void> released;
  auto released_future = released.get_future();
  auto spec = spec_for("echo $$ > pid; sleep 60", 1s);
  // A shared_ptr calls its deleter even for a null pointer, so the promise is fulfilled exactly
  // when the last copy of the guard goes.
  spec.repository_guard = std::shared_ptr<void>(nullptr, [&released](void*) { released.set_value(); });
  auto caller = rt::spawn(runtime_->executor(), run_contained_oneshot(std::move(spec)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Aborting before the script has written its PID could cancel a run that has no process yet,
  // which would prove nothing.
  while (!stdfs::exists(dir_.path() / "pid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(stdfs::exists(dir_.path() / "pid"));
  caller.abort();
  // The checks below run as soon as the guard is released, so they also require the process and
  // its record to be gone before that point.
  ASSERT_EQ(released_future.wait_for(20s), std::future_status::ready);
  const std::string pid = qz::testing::read_text_file(dir_.path() / "pid");
  EXPECT_TRUE(process_gone(pid.substr(0, pid.find('\n'))));
  EXPECT_EQ(record_count(), 0u);
}

}  // namespace
}  // namespace qz::agents
