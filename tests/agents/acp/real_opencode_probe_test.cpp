// The opt-in tier against the real OpenCode CLI (scripts/test-real-clis, no
// network): the installation probe reads its version and calls a release
// newer than the verified one untested, and its `opencode models` output
// parses into provider/model entries. Skipped unless QUILLARBOR_REAL_OPENCODE
// names the CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agents/acp/opencode_models.hpp"
#include "agents/acp/opencode_probe.hpp"

namespace qz::agents::acp {
namespace {

TEST(RealOpenCodeCliTest, ProbeCallsTheReleaseUntestedAndItsModelsParse) {
  const char* cli = std::getenv("QUILLARBOR_REAL_OPENCODE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_OPENCODE is not set";

  const OpenCodeStatus status = probe_opencode(std::string(cli));
  EXPECT_TRUE(status.installed);
  EXPECT_THAT(status.parsed_version.value_or(""), ::testing::MatchesRegex("1\\.19\\.[0-9]+"));
  EXPECT_EQ(status.support, OpenCodeVersionSupport::kUntestedNewer);

  auto models = run_opencode_models({cli, true, {"opencode"}, {}});
  ASSERT_TRUE(models.has_value()) << models.error();
  EXPECT_FALSE(models->empty());  // offline it still lists its own provider's models
  for (const auto& model : *models) {
    EXPECT_EQ(model.id.substr(0, model.provider.size() + 1), model.provider + "/");
    EXPECT_EQ(model.configured, model.provider == "opencode");
  }
}

}  // namespace
}  // namespace qz::agents::acp
