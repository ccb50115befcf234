#include "agents/acp/opencode_handover.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::acp {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

constexpr const char* kInvalidRunId = "The OpenCode handover run ID is invalid.";

TEST(OpenCodeHandoverTest, ValidatesRunIdFolderAndPromptInOrder) {
  qz::testing::ScopedTempDir dir;
  const auto project = dir.path();
  const auto missing = dir.path() / "missing";
  struct Case {
    std::string run_id;
    std::filesystem::path folder;
    std::string prompt;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {std::string(128, 'r'), project, "go", std::nullopt},
      {std::string(129, 'r'), project, "go", kInvalidRunId},
      {"   ", project, "go", kInvalidRunId},
      {"run\tone", project, "go", kInvalidRunId},
      {"run\xC2\x85one", project, "go", kInvalidRunId},  // U+0085
      {"run\x7F", project, "go", kInvalidRunId},
      {"run-\xC3\xA9", project, "go", std::nullopt},
      {std::string(129, 'r'), missing, "", kInvalidRunId},
      {"run", missing, "go", "The handover project directory does not exist."},
      {"run", project / "file.txt", "go", "The handover project directory does not exist."},
      {"run", project, " \n\t", "The handover prompt is empty."},
      {"run", project, std::string(2'097'153, ' '), "The handover prompt is empty."},
      {"run", project, std::string(2'097'152, 'p'), std::nullopt},
      {"run", project, std::string(2'097'153, 'p'), "The handover prompt exceeds the 2 MB safety limit."},
  };
  std::ofstream(project / "file.txt") << "x";
  for (const auto& c : cases) {
    auto checked = validate_handover_request(c.run_id, c.folder, c.prompt);
    if (c.error) {
      EXPECT_THAT(checked, HasError(*c.error)) << c.run_id.substr(0, 20) << " " << c.folder;
    } else {
      EXPECT_THAT(checked, IsOk()) << c.run_id.substr(0, 20);
    }
  }
}

TEST(OpenCodeHandoverTest, WorkspaceKeyIsTheResolvedFolderWithoutFolding) {
  qz::testing::ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "Project" / "sub");
  std::filesystem::create_directory_symlink(dir.path() / "Project", dir.path() / "link");
  const auto canonical = std::filesystem::canonical(dir.path() / "Project").string();
  EXPECT_EQ(handover_workspace_key(dir.path() / "link"), canonical);
  EXPECT_EQ(handover_workspace_key(dir.path() / "Project" / "sub" / ".."), canonical);
  auto missing = handover_workspace_key(dir.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::StartsWith("Could not resolve the handover workspace: "));
}

TEST(OpenCodeHandoverTest, RegistryAllowsOneClaimPerRunAndPerWorkspace) {
  auto registry = std::make_shared<OpenCodeHandoverRegistry>();
  auto first = registry->claim("run-1", "/ws/a");
  ASSERT_TRUE(first.has_value());
  EXPECT_THAT(registry->claim("run-1", "/ws/b"), HasError("OpenCode handover run run-1 is already active."));
  EXPECT_THAT(registry->claim("run-2", "/ws/a"), HasError("Another OpenCode handover is already active in this workspace."));
  {
    // Neither refusal kept anything: run-2 and /ws/b are still free.
    auto second = registry->claim("run-2", "/ws/b");
    EXPECT_TRUE(second.has_value());
  }
  { auto moved = std::move(*first); }
  EXPECT_TRUE(registry->claim("run-1", "/ws/a").has_value());
}

TEST(OpenCodeHandoverTest, SessionNameTakesTwentyFourCharacters) {
  EXPECT_EQ(handover_session_name("short"), "OpenCode handover short");
  EXPECT_EQ(handover_session_name(std::string(30, 'x')), "OpenCode handover " + std::string(24, 'x'));
  std::string accented;
  for (int i = 0; i < 30; ++i) accented += "\xC3\xA9";
  std::string expected = "OpenCode handover ";
  for (int i = 0; i < 24; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(handover_session_name(accented), expected);
}

TEST(OpenCodeHandoverTest, PersistedValueMustMatchExactly) {
  using Opt = std::optional<std::string>;
  EXPECT_THAT(check_persisted_session_value("model", std::nullopt, std::nullopt), IsOk());
  EXPECT_THAT(check_persisted_session_value("model", std::nullopt, Opt("  ")), IsOk());
  EXPECT_THAT(check_persisted_session_value("model", Opt("m1"), Opt("m1")), IsOk());
  EXPECT_THAT(check_persisted_session_value("model", Opt("m1"), Opt(" m1 ")),
              HasError("The existing OpenCode session uses model 'm1', not requested ' m1 '."));
  EXPECT_THAT(check_persisted_session_value("reasoning effort", Opt("high"), Opt("High")),
              HasError("The existing OpenCode session uses reasoning effort 'high', not requested 'High'."));
  EXPECT_THAT(check_persisted_session_value("model", std::nullopt, Opt("m1")),
              HasError("The existing OpenCode session has no persisted model; the requested value cannot be "
                       "confirmed safely."));
}

}  // namespace
}  // namespace qz::agents::acp
