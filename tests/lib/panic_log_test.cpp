// Where panic records are kept.

#include "lib/startup/panic_log.hpp"

#include <sys/stat.h>

#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

// Records are appended to a private panic.log in a data folder created on
// demand; a link planted at its name, a data folder below a file or none at
// all drop the record without throwing.
TEST(PanicLog, AppendsPrivatelyAndNeverThroughALink) {
  AppSandbox sandbox;
  const auto data = sandbox.root() / "not" / "yet" / "there";
  auto write = panic_log_writer(data);
  write("[panic] one\n");
  write("[panic] two\n");
  EXPECT_EQ(read_text_file(data / "panic.log"), "[panic] one\n[panic] two\n");
  struct stat info {};
  ASSERT_EQ(::stat((data / "panic.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  const auto linked = sandbox.root() / "linked";
  std::filesystem::create_directories(linked);
  write_text_file(sandbox.root() / "victim", "keep");
  std::filesystem::create_symlink(sandbox.root() / "victim", linked / "panic.log");
  panic_log_writer(linked)("[panic] three\n");
  EXPECT_EQ(read_text_file(sandbox.root() / "victim"), "keep");

  write_text_file(sandbox.root() / "plain-file", "x");
  panic_log_writer(sandbox.root() / "plain-file" / "data")("[panic] lost\n");
  panic_log_writer(std::nullopt)("[panic] lost\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "plain-file" / "data"));
}

}  // namespace
}  // namespace qz::lib::testing
