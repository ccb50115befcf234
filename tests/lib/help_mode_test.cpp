// `quillarbor --help` and `--version` of the real executable: the usage with
// this environment's folders or the version line, exit 0, and nothing started
// or created; any other first argument starts the core.

#include <gmock/gmock.h>

#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

using ::testing::HasSubstr;

// Catches a help flag that starts the application (it would never exit, or
// create the data folder), and folders printed other than the core uses them.
TEST(HelpMode, PrintsTheUsageWithThisEnvironmentsFoldersAndExits) {
  struct Case {
    std::string name;
    std::string flag;
    bool overridden;
  };
  const std::vector<Case> cases = {
      {"--help with the data folder overridden", "--help", true},
      {"-h with the default folders", "-h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSandbox sandbox;
    if (!c.overridden) sandbox.set_env("QUILLARBOR_APP_DATA_DIR", std::nullopt);
    AppProcess app(sandbox, {c.flag});
    EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
    const std::string out = app.stdout_text();
    EXPECT_THAT(out, ::testing::StartsWith("Quillarbor core 1.35.0: "));
    EXPECT_THAT(out, HasSubstr("\n  quillarbor --confirm  "));
    EXPECT_THAT(out, HasSubstr("\n  quillarbor --version  print the version (also -V)\n"));
    EXPECT_THAT(out, HasSubstr("\nAny other arguments are ignored: the core starts as with none.\n"));
    EXPECT_THAT(out, HasSubstr("\n  QUILLARBOR_APP_DATA_DIR "));
    const auto home = sandbox.root() / "home";
    const auto data = c.overridden ? sandbox.data_dir() : home / ".local" / "share" / "dev.quillarbor.myapp";
    const auto log = c.overridden ? data / "state" / "quillarbor.log"
                                  : sandbox.root() / "state" / "quillarbor" / "quillarbor.log";
    EXPECT_THAT(out, HasSubstr("\n  data folder      " + data.string() + "\n"));
    EXPECT_THAT(out, HasSubstr("\n  main log         " + log.string() + "\n"));
    const auto diagnostics = sandbox.root() / "state" / "quillarbor" / "logs";
    EXPECT_THAT(out, HasSubstr("\n  diagnostic logs  " + diagnostics.string() + "\n"));
    EXPECT_THAT(out, HasSubstr("\n  worktrees        " + (home / ".quillarbor" / "worktrees").string() + "  "));
    EXPECT_EQ(app.stderr_text(), "");
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "state"));
    EXPECT_FALSE(std::filesystem::exists(home / ".local"));
  }
}

// Catches a version flag that starts the application or creates anything.
TEST(VersionMode, PrintsTheVersionAndExitsCreatingNothing) {
  for (const std::string flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    AppSandbox sandbox;
    AppProcess app(sandbox, {flag});
    EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(app.stdout_text(), "Quillarbor core 1.35.0\n");
    EXPECT_EQ(app.stderr_text(), "");
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "state"));
  }
}

// Only an exact first argument is a flag: anything else starts the core.
TEST(VersionMode, AnyOtherArgumentsStartTheCore) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--bogus"}, {"--VERSION"}, {"--version=1"}, {"start", "--version"}, {"-v"}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args.back() : ""));
    AppSandbox sandbox;
    AppProcess app(sandbox, args);
    EXPECT_TRUE(app.wait_for_bridge().has_value());
  }
}

}  // namespace
}  // namespace qz::lib::testing
