/*
 * Generates CLAUDE.md in temporary project folders and checks both the returned result and what is
 * left on disk. A first call must write exactly the text it returns. Anything already at that name
 * must make the call fail and stay as it was, and a path that is not a folder is refused with the
 * path in the message.
 */
#include "scaffold/claude_md_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::scaffold {
namespace {

using testing::read_text_file;
using testing::write_text_file;

TEST(ClaudeMdFileTest, WritesTheRenderedTextOnce) {
  testing::ScopedTempDir dir;
  const auto project = dir.path() / "shop";
  write_text_file(project / "go.mod", "module shop\n");
  auto written = generate_claude_md(project.string());
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_TRUE(written->starts_with("# CLAUDE.md \u2014 shop\n\n## What This Is\nA Go project.\n"));
  EXPECT_EQ(read_text_file(project / "CLAUDE.md"), *written);

  // The file from the first call is now in the way, so running twice is an error and not an
  // update.
  auto again = generate_claude_md(project.string());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "CLAUDE.md already exists \u2014 refusing to overwrite");
}

TEST(ClaudeMdFileTest, AnythingAtTheNameIsRefusedAndKept) {
  testing::ScopedTempDir dir;
  const auto outside = dir.path() / "outside.txt";
  write_text_file(outside, "keep");
  struct Case {
    const char* name;
    void (*place)(const std::filesystem::path& target, const std::filesystem::path& outside);
  };
  // The dangling link is the subtle case: std::filesystem::exists follows links and would report
  // nothing there, and a write through the link would create a file outside the project.
  const Case cases[] = {
      {"empty file", [](const auto& target, const auto&) { write_text_file(target, ""); }},
      {"folder", [](const auto& target, const auto&) { std::filesystem::create_directories(target); }},
      {"link out", [](const auto& target, const auto& out) { std::filesystem::create_symlink(out, target); }},
      {"dangling link",
       [](const auto& target, const auto& out) { std::filesystem::create_symlink(out.string() + ".gone", target); }},
  };
  for (const auto& c : cases) {
    const auto project = dir.path() / c.name;
    std::filesystem::create_directories(project);
    c.place(project / "CLAUDE.md", outside);
    auto refused = generate_claude_md(project.string());
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), "CLAUDE.md already exists \u2014 refusing to overwrite") << c.name;
  }
  EXPECT_EQ(read_text_file(outside), "keep");
  // The link's missing target must still be missing, which shows that nothing was written through
  // it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.txt.gone"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty file" / "CLAUDE.md"), 0U);
}

TEST(ClaudeMdFileTest, ProjectMustBeAFolder) {
  testing::ScopedTempDir dir;
  write_text_file(dir.path() / "file", "x");
  // A plain file and a missing path get the same message, from generating and from analysing
  // alike.
  for (const std::string& path : {(dir.path() / "file").string(), (dir.path() / "none").string()}) {
    auto generated = generate_claude_md(path);
    ASSERT_FALSE(generated.has_value());
    EXPECT_EQ(generated.error(), "Project path does not exist: " + path);
    auto analysed = analyze_project_folder(path);
    ASSERT_FALSE(analysed.has_value());
    EXPECT_EQ(analysed.error(), "Project path does not exist: " + path);
  }
  // A refused call must not create the missing folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace qz::scaffold
