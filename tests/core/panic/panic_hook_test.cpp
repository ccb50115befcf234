#include "core/panic/panic_hook.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/panic/main_guard.hpp"
#include "core/panic/panic.hpp"
#include "core/panic/thread_name.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz {
namespace {

using qz::testing::read_text_file;
using qz::testing::ScopedTempDir;

// Puts back whatever hook was installed before the test.
class PanicHookRestorer {
 public:
  PanicHookRestorer() : previous_(set_panic_hook(nullptr)) { set_panic_hook(previous_); }
  ~PanicHookRestorer() { set_panic_hook(previous_); }

 private:
  PanicHook previous_;
};

// Where the panic below stands, as the compiler places a source location
// taken inside a macro (g++ at the start of the macro's name, clang at its
// closing parenthesis): taken in the same expansion as QZ_PANIC's own.
std::source_location panicking_spot;
#define PANIC_NOTING_ITS_SPOT(...) \
  (panicking_spot = ::std::source_location::current(), QZ_PANIC(__VA_ARGS__))
void panic_here(const char* why) { PANIC_NOTING_ITS_SPOT("{} ({})", why, 7); }

// The record has the fixed form, entries are appended, and the hook that was
// installed before still runs afterwards, every time.
TEST(PanicHookTest, AppendsRecordsThenCallsPreviousHook) {
  PanicHookRestorer restore;
  ::unsetenv(kBacktraceEnvVar);
  std::mutex mutex;
  std::string records;
  std::vector<std::string> previous_saw;
  set_panic_hook([&previous_saw](const PanicInfo& info) { previous_saw.push_back(info.message); });
  install_panic_hook([&](std::string_view record) {
    std::lock_guard lock(mutex);
    records += record;
  });

  EXPECT_THROW(panic_here("first"), Panic);
  std::thread([] {
    set_current_thread_name("qz-blocking");
    try {
      panic_here("second");
    } catch (const Panic&) {
    }
  }).join();

  ASSERT_EQ(std::string_view(panicking_spot.file_name()), __FILE__);
  auto spot = fmt::format("{}:{}:{}", __FILE__, panicking_spot.line(), panicking_spot.column());
  EXPECT_EQ(records,
            fmt::format("[panic] thread '<unnamed>' panicked at {}: first (7)\ndisabled backtrace\n"
                        "[panic] thread 'qz-blocking' panicked at {}: second (7)\ndisabled backtrace\n",
                        spot, spot));
  EXPECT_EQ(previous_saw, (std::vector<std::string>{"first (7)", "second (7)"}));
}

// No writer, or one that throws: the previous hook still reports.
TEST(PanicHookTest, FailingWriterStillReachesPreviousHook) {
  PanicHookRestorer restore;
  struct Case {
    const char* name;
    PanicRecordWriter writer;
  };
  std::vector<Case> cases = {
      {"none", nullptr},
      {"writer throws", [](std::string_view) { throw std::runtime_error("disk gone"); }},
  };
  for (auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    int previous_calls = 0;
    set_panic_hook([&previous_calls](const PanicInfo&) { ++previous_calls; });
    install_panic_hook(test_case.writer);
    EXPECT_THROW(QZ_PANIC("lost"), Panic);
    EXPECT_EQ(previous_calls, 1);
  }
}

// With capture switched on the record carries frames instead of the fixed text.
TEST(PanicHookTest, BacktraceFollowsTheEnvironment) {
  PanicHookRestorer restore;
  std::string text;
  set_panic_hook([](const PanicInfo&) {});
  install_panic_hook([&text](std::string_view record) { text += record; });
  ::setenv(kBacktraceEnvVar, "1", 1);
  EXPECT_THROW(QZ_PANIC("with frames"), Panic);
  ::setenv(kBacktraceEnvVar, "0", 1);
  EXPECT_THROW(QZ_PANIC("without frames"), Panic);
  ::unsetenv(kBacktraceEnvVar);
  auto second = text.find("[panic]", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(text.substr(0, second).find("\nstack backtrace:\n"), std::string::npos);
  EXPECT_TRUE(text.substr(second).ends_with(": without frames\ndisabled backtrace\n"));
}

[[gnu::noinline]] void panic_in_a_named_frame() { QZ_PANIC("named frame"); }

// Catches backtraces that only give module offsets ("./quillarbor(+0x14ed0)"),
// as symbols the executable does not export leave them: the record must name
// our function and its source line by itself.
TEST(MainGuardTest, PanicLogFramesNameOurFunctions) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ScopedTempDir temp;
  const auto file = temp.path() / "panic.log";
  EXPECT_EXIT(
      {
        ::setenv(kBacktraceEnvVar, "1", 1);
        install_panic_hook([file](std::string_view record) { std::ofstream(file, std::ios::app) << record; });
        run_main_guarded([]() -> int {
          panic_in_a_named_frame();
          return 0;
        });
      },
      ::testing::ExitedWithCode(kPanicExitCode), "named frame");
  const std::string log = read_text_file(file);
  EXPECT_THAT(log, ::testing::HasSubstr("\nstack backtrace:\n"));
  const auto named = log.find("panic_in_a_named_frame() at ");
  ASSERT_NE(named, std::string::npos) << log;
  const std::string frame = log.substr(named, log.find('\n', named) - named);
  EXPECT_THAT(frame, ::testing::HasSubstr("/panic_hook_test.cpp:"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("(+0x")));
}

// A panic on the main thread ends the process with 101 after the record was
// written; a normal return passes the exit code through.
TEST(MainGuardTest, MainThreadPanicEndsProcessWith101) {
  // Forked without exec, so that the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScopedTempDir temp;
  EXPECT_EXIT(
      {
        const auto file = temp.path() / "panic.log";
        install_panic_hook([file](std::string_view record) { std::ofstream(file, std::ios::app) << record; });
        run_main_guarded([]() -> int { QZ_PANIC("cannot build the application"); });
      },
      ::testing::ExitedWithCode(kPanicExitCode), "cannot build the application");
  EXPECT_TRUE(read_text_file(temp.path() / "panic.log").starts_with("[panic] thread 'main' panicked at "));
  EXPECT_EXIT(
      {
        set_panic_hook(nullptr);
        run_main_guarded([]() -> int { throw std::runtime_error("escaped"); });
      },
      ::testing::ExitedWithCode(kPanicExitCode), "escaped");
  EXPECT_EQ(run_main_guarded([] { return 3; }), 3);
}

}  // namespace
}  // namespace qz
