/*
 * Drives one workspace path through a chain of folder changes and compares the reading resolver
 * with the plain one after each. The steps build on each other, so their order matters: each
 * starts from the folders the previous one left. The plain resolver serves as the reference, which
 * is why no step spells out its own expected result.
 */
#include "documentation/documentation_root_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/scoped_temp_dir.hpp"

namespace qz::documentation {
namespace {

namespace fs = std::filesystem;

// After each change to the workspace's folders, the root read twice (the
// second time from what the first kept) is what a fresh resolution gives:
// the same root and existence, or the same failure.
TEST(DocumentationRootCache, EveryChangeOfTheFoldersIsSeenByTheNextResolution) {
  qz::testing::ScopedTempDir temp;
  const fs::path workspace = temp.path() / "ws";
  const fs::path docs = workspace / "docs";
  const fs::path folder = docs / "documentation";
  // Lies outside the workspace and has its own documentation folder, so a link to it leads to
  // something that looks valid.
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(workspace);
  fs::create_directories(elsewhere / "documentation");
  struct Step {
    const char* why;
    std::function<void()> change;
  };
  // The lambdas capture the paths by reference, so the table must not outlive these locals.
  const Step steps[] = {
      {"nothing there", [] {}},
      {"docs made", [&] { fs::create_directory(docs); }},
      {"documentation made", [&] { fs::create_directory(folder); }},
      {"documentation swapped for a link",
       [&] {
         // The old entry has to go first, because creating a link fails when the name is taken.
         fs::remove(folder);
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"documentation a file",
       [&] {
         fs::remove(folder);
         std::ofstream(folder) << "x";
       }},
      {"documentation a folder again",
       [&] {
         fs::remove(folder);
         fs::create_directory(folder);
       }},
      {"docs swapped for a link",
       [&] {
         // The folder still holds documentation, so a plain remove would fail here.
         fs::remove_all(docs);
         fs::create_directory_symlink(elsewhere, docs);
       }},
      {"docs removed", [&] { fs::remove(docs); }},
      {"workspace replaced by another folder with documentation",
       [&] {
         // The path stays the same while the folder behind it becomes another one, so a kept
         // result cannot be judged by its path alone.
         fs::rename(workspace, temp.path() / "ws-old");
         fs::create_directories(folder);
       }},
      {"workspace removed", [&] { fs::remove_all(workspace); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    step.change();
    const auto fresh = resolve_documentation_root(workspace.string());
    // Round 0 meets the change just made; round 1 repeats the read with nothing changed in
    // between.
    for (int round = 0; round < 2; ++round) {
      const auto read = resolve_documentation_root_for_reading(workspace.string());
      ASSERT_EQ(read.has_value(), fresh.has_value());
      if (!fresh) {
        EXPECT_EQ(read.error(), fresh.error());
        // Neither result holds a value here, so the comparisons below must not be reached.
        continue;
      }
      EXPECT_EQ(read->root.workspace, fresh->workspace);
      EXPECT_EQ(read->root.folder, fresh->folder);
      std::error_code error;
      // The overload with an error code returns false for a missing folder instead of throwing.
      EXPECT_EQ(read->folder_exists, fs::is_directory(fresh->folder, error));
    }
  }
}

}  // namespace
}  // namespace qz::documentation
