/*
 * Runs the session argument parsers over tables of accepted and refused texts, and the directory
 * check against a real temporary folder. Accepted input must come back in one normalised form, and
 * refused input must give the exact message.
 */
#include "worktree/disk/session_arguments.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
namespace fs = std::filesystem;

TEST(SessionArgumentsTest, DebugSessionIdsInEveryUuidForm) {
  const std::string canonical = "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // The last entry is wrapped in a no-break space and an ideographic space, so trimming has to
  // cover Unicode whitespace as well as ASCII.
  for (const std::string text :
       {"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "  0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\t", "0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b",
        "{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}", "urn:uuid:0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b",
        "URN:UUID:0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", "\u00a00f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b\u3000"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_debug_session_id(text), HasValue(canonical));
  }
  // Near misses. The fifth text has the right 36 characters but only three hyphens, and the prefix
  // and the braces are accepted only around the hyphenated form.
  for (const std::string text :
       {"", "   ", "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5g", "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5", "0f8e2c4a1b3d-4e5f-8a9b-0c1d2e3f4a5b0",
        "{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "(0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b)", "urn:uuid:0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b",
        "{0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b}", "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b x"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_debug_session_id(text), HasError(std::string("debugSessionId must be a valid UUID")));
  }
}

TEST(SessionArgumentsTest, IsolationAndDirectories) {
  EXPECT_THAT(normalized_isolation(" worktree "), HasValue(std::string("worktree")));
  EXPECT_THAT(normalized_isolation("shared"), HasValue(std::string("shared")));
  // Trimming is the only leniency: case and inner spaces still count.
  for (const std::string text : {"Shared", "", "copy", "work tree"}) {
    EXPECT_THAT(normalized_isolation(text), HasError(std::string("isolation must be either `shared` or `worktree`")));
  }

  qz::testing::ScopedTempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_THAT(canonical_existing_directory(dir.path() / "link", "projectPath"),
              HasValue(fs::canonical(dir.path() / "real")));
  // A file, a missing path and an empty path share one refusal, which opens with the label passed
  // in.
  for (const auto& path : {dir.path() / "file", dir.path() / "gone", fs::path()}) {
    EXPECT_THAT(canonical_existing_directory(path, "projectPath"),
                HasError(std::string("projectPath is not an existing directory")));
  }
}

}  // namespace
}  // namespace qz::worktree
