/*
 * Tests the checks that tell whether a provider has the input it needs. A check returns a reason
 * text when something is missing and nothing when the provider can go ahead, so an empty optional
 * is the good outcome.
 */
#include "project_context/evidence/provider_availability.hpp"

#include <fstream>

#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using qz::testing::ScopedTempDir;

void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(ProviderAvailabilityTest, ParseArtifactSearch) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  // The fourth case finds nothing: an upper-case extension doesn't count, nor does a file named
  // only .scip.
  const Case cases[] = {
      {{"index.scip", "TAGS"}, "TAGS"},
      {{".cache/dump.lsif"}, ".cache/dump.lsif"},
      {{"b.scip", "a.lsif"}, "a.lsif"},
      {{"A.SCIP", ".scip"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.empty() ? "(none)" : c.files.front());
    ScopedTempDir root;
    for (const auto& file : c.files) touch(root.path() / file);
    // A directory must not pass for an artifact, even with a matching extension.
    std::filesystem::create_directory(root.path() / "folder.scip");
    const auto found = find_parse_artifact(root.path());
    EXPECT_EQ(found, c.found ? std::optional(root.path() / *c.found) : std::nullopt);
    EXPECT_EQ(check_syntax_provider_input(false, root.path()).has_value(), !c.found.has_value());
  }
  ScopedTempDir empty;
  EXPECT_EQ(check_syntax_provider_input(false, empty.path()), "no syntax parser registry or parse artifact is present");
  // A parser registry is enough by itself; the root need not even exist.
  EXPECT_EQ(check_syntax_provider_input(true, empty.path() / "missing"), std::nullopt);
  EXPECT_EQ(check_documentation_provider(false), "documentation feature is disabled");
  EXPECT_EQ(check_recall_provider(true), std::nullopt);
}

}  // namespace
}  // namespace qz::project_context
