#include "platform/fs/path_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_temp_dir.hpp"

namespace qz::platform {
namespace {

class PathIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root() / "project" / "src");
    std::filesystem::create_directory_symlink(root() / "project", root() / "link");
  }
  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::string at(const std::string& relative) const { return (root() / relative).string(); }

 private:
  testing::ScopedTempDir dir_;
};

TEST_F(PathIdentity, ResolvesThroughLinksAndMissingTails) {
  struct Case {
    std::string left;
    std::string right;
    bool same;
  };
  const Case cases[] = {
      {at("project"), at("link"), true},
      {at("project/src"), at("link/src/"), true},
      {at("project/./src"), at("project/src/../src"), true},
      // Names that do not exist yet follow the resolved ancestor unchanged.
      {at("link/new/deeper"), at("project/new/deeper"), true},
      {at("project/new"), at("project/New"), false},
      {at("project/new/"), at("project/new"), true},
      // Linux names differing in case or in a backslash are other places.
      {at("project"), at("Project"), false},
      {at("project/src"), at("project\\src"), false},
  };
  // One matcher resolved once answers every case from either side.
  const NormalizedPathMatch project(at("project"));
  for (const auto& c : cases) {
    EXPECT_EQ(paths_match_normalized(c.left, c.right), c.same) << c.left << " vs " << c.right;
    EXPECT_EQ(NormalizedPathMatch(c.right).matches(c.left), c.same) << c.right << " vs " << c.left;
    EXPECT_EQ(project.matches(c.right), paths_match_normalized(at("project"), c.right)) << c.right;
  }
}

TEST_F(PathIdentity, CanonicalFormKeepsTheMissingNames) {
  const auto resolved = canonicalize_allowing_missing_tail(root() / "link" / "missing" / "file.txt");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, std::filesystem::canonical(root() / "project") / "missing" / "file.txt");
  EXPECT_FALSE(canonicalize_allowing_missing_tail("").has_value());
}

// Unresolvable texts (here: empty) are compared as texts.
TEST(PathIdentityFallback, ComparesUnresolvableTextsExactly) {
  EXPECT_TRUE(paths_match_normalized("", ""));
  EXPECT_FALSE(paths_match_normalized("", "/"));
}

}  // namespace
}  // namespace qz::platform
