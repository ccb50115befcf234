// The confirm program named by the environment, run for real: the scripted
// fake in tests/fakes answers as its environment tells it.

#include "platform/confirm/program_answerer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <sstream>

#include "platform/confirm/confirmer.hpp"
#include "platform/process/process_identity.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::confirm {
namespace {

using qz::testing::ScopedEnv;

// Without QZ_SOURCE_DIR the path is relative, so the tests then have to run from the source root.
std::filesystem::path fake_confirm_program() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "fakes" / "confirm_program.sh";
}

// A file that cannot be opened reads as an empty string, so a missing record shows up in the
// caller's own check.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the coroutine to its end on the calling thread. io.run() returns once no work is left, so
// the future is ready by then and get() rethrows whatever the coroutine threw. The confirmer is
// only borrowed, which holds because nothing runs on after the return.
ConfirmOutcome run_confirm(const Confirmer& confirmer, ConfirmRequest request) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, confirmer.confirm(std::move(request)), boost::asio::use_future);
  io.run();
  return done.get();
}

// The level and the cancel label stay at their defaults, which the stdin test expects to arrive as
// "warning" and "Cancel".
ConfirmRequest install_request() {
  return ConfirmRequest{.title = "Install dependencies",
                        .message = "Command: npm install \u202Etxt.exe\nFolder: /work/a\u200Bb",
                        .confirm_label = "Run once",
                        .wait = std::chrono::seconds(30)};
}

// Exit 0 confirms, 1 cancels; any other code or a signal is no answer at all.
TEST(ProgramAnswererTest, ExitCodesDecideTheOutcome) {
  qz::testing::ScopedTempDir dir;
  ScopedEnv record("FAKE_CONFIRM_RECORD", (dir.path() / "stdin.json").string());
  const Confirmer confirmer(make_confirm_program_answerer(fake_confirm_program()));
  struct Case {
    const char* act;
    ConfirmOutcome outcome;
  };
  const Case cases[] = {{"0", ConfirmOutcome::kConfirmed},
                        {"1", ConfirmOutcome::kCancelled},
                        {"3", ConfirmOutcome::kClosedUnexpectedly},
                        {"signal", ConfirmOutcome::kClosedUnexpectedly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.act);
    // Set before the program starts, because the fake takes its orders from the environment it is
    // started with.
    ScopedEnv act("FAKE_CONFIRM_ACT", c.act);
    EXPECT_EQ(run_confirm(confirmer, install_request()), c.outcome);
  }
}

// The program reads what a person would see: the hidden characters escaped.
TEST(ProgramAnswererTest, StdinCarriesTheEscapedRequest) {
  qz::testing::ScopedTempDir dir;
  ScopedEnv record("FAKE_CONFIRM_RECORD", (dir.path() / "stdin.json").string());
  ScopedEnv act("FAKE_CONFIRM_ACT", "0");
  const Confirmer confirmer(make_confirm_program_answerer(fake_confirm_program()));
  ASSERT_EQ(run_confirm(confirmer, install_request()), ConfirmOutcome::kConfirmed);
  const std::string seen = read_text(dir.path() / "stdin.json");
  EXPECT_EQ(seen,
            R"({"title":"Install dependencies","message":"Command: npm install \\u{202E}txt.exe\nFolder: /work/a\\u{200B}b",)"
            R"("level":"warning","confirmLabel":"Run once","cancelLabel":"Cancel"})"
            "\n");
  EXPECT_EQ(seen.find("\u202E"), std::string::npos);
  EXPECT_EQ(seen.find("\u200B"), std::string::npos);
}

// A program that never answers is ended, with the child it started, when
// the caller's wait ends; the caller hears that nobody answered.
TEST(ProgramAnswererTest, AHangingProgramIsEndedWithItsTreeWhenTheWaitEnds) {
  qz::testing::ScopedTempDir dir;
  const auto record_path = dir.path() / "stdin.json";
  ScopedEnv record("FAKE_CONFIRM_RECORD", record_path.string());
  ScopedEnv act("FAKE_CONFIRM_ACT", "hang");
  const Confirmer confirmer(make_confirm_program_answerer(fake_confirm_program()));
  ConfirmRequest request = install_request();
  // Must outlast the fake's start-up, or the pids read below would not have been written yet.
  request.wait = std::chrono::seconds(2);
  EXPECT_EQ(run_confirm(confirmer, request), ConfirmOutcome::kUnavailable);

  // The fake leaves its own pid and then its child's in a file named after the record, here
  // stdin.json.pids.
  std::istringstream pids(read_text(record_path.string() + ".pids"));
  std::uint32_t program = 0;
  std::uint32_t child = 0;
  ASSERT_TRUE(pids >> program >> child) << "the program did not get as far as starting its child";
  // There is no retry: both processes must already be gone when confirm() returns, not some time
  // later.
  EXPECT_EQ(process::query_process_presence(program), process::ProcessPresence::kAbsent);
  EXPECT_EQ(process::query_process_presence(child), process::ProcessPresence::kAbsent);
}

// A failed start gives the same outcome as a wait that ran out, not kClosedUnexpectedly, which is
// for a program that ran and ended without an answer.
TEST(ProgramAnswererTest, AProgramThatCannotStartLeavesNobodyToAsk) {
  const Confirmer confirmer(make_confirm_program_answerer("/nonexistent/confirm"));
  EXPECT_EQ(run_confirm(confirmer, install_request()), ConfirmOutcome::kUnavailable);
}

}  // namespace
}  // namespace qz::confirm
