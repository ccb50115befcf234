/*
 * Runs the title hook script through a real shell and checks what the executable behind it prints.
 * The helper writes the script into a temporary folder, feeds it a payload on standard input and
 * returns its standard output, failing the test if the script can't be written or exits non-zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "agents/claude_code/process/hook_scripts.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace title_hook_mode_test {

using qz::testing::IsOk;

// title-hook.sh as the session start writes it, pointed at the real
// executable, run under dash the way the CLI runs hooks.
std::string run_title_hook(const std::filesystem::path& dir, const std::string& payload) {
  auto script = agents::claude_code::write_title_hook_script_in(dir / ".quillarbor", QZ_QUILLARBOR_EXE);
  EXPECT_THAT(script, IsOk());
  const auto input = dir / "payload.json";
  qz::testing::write_text_file(input, payload);
  // HOME and the data folder both point into the test's own folder, so the run stays apart from
  // the user's files.
  const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' QUILLARBOR_APP_DATA_DIR='" +
                              (dir / "data").string() + "' dash '" + script->string() + "' < '" + input.string() + "'";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  return output;
}

TEST(TitleHookMode, TheExecutablePrintsTheTitleAndCreatesNothing) {
  qz::testing::ScopedTempDir dir;
  EXPECT_EQ(run_title_hook(dir.path(), R"({"session_id":"s","prompt":"Rename the \"old\" parser module"})"),
            R"({"hookSpecificOutput":{"sessionTitle":"Rename the \"old\" parser module"}})");
  // Both payloads yield no title, yet the helper still requires exit code 0.
  EXPECT_EQ(run_title_hook(dir.path(), R"({"prompt":"ok"})"), "");
  EXPECT_EQ(run_title_hook(dir.path(), "not json"), "");
  // The test never makes this folder, so finding it would mean the hook run had.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

}  // namespace title_hook_mode_test
}  // namespace qz::lib::testing
