/*
 * Checks how a project path given as text is resolved to the canonical folder for a command gate.
 * One temporary tree holds a folder, a symlink to it, a plain file and two folders whose names
 * differ only in an invalid byte against its replacement character. Each call to the resolver then
 * reaches a different outcome, with failures compared by their error text.
 */
#include "orchestration/gates/command_gate_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

TEST(CommandGatePaths, ResolvesToCanonicalBytesAndRefusesTextThatNamesAnotherFolder) {
  qz::testing::ScopedTempDir temp;
  // The base is made canonical first because the resolver returns canonical paths; a temporary
  // folder behind a symlink would otherwise break the expected strings.
  const auto base = std::filesystem::canonical(temp.path());
  std::filesystem::create_directory(base / "Proj");
  std::filesystem::create_directory_symlink(base / "Proj", base / "link");
  std::ofstream(base / "file") << "x";
  // A folder whose name is not UTF-8, next to the one its replaced text names.
  const std::string raw = (base / "bad\xff").string();
  std::filesystem::create_directory(raw);
  std::filesystem::create_directory(base / "bad\xef\xbf\xbd");

  EXPECT_EQ(resolve_command_gate_project_path((base / "link").string()).value(), (base / "Proj").string());
  // Surrounding blanks belong to the name: the folder "link " is another one.
  const auto blank_named = resolve_command_gate_project_path((base / "link").string() + " ");
  ASSERT_FALSE(blank_named.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(blank_named.error().rfind("Cannot resolve command gate project path '" + (base / "link").string() + " ': ", 0),
            0u);
  EXPECT_EQ(resolve_command_gate_project_path(" \t").error(), "Project path cannot be empty");
  EXPECT_EQ(resolve_command_gate_project_path((base / "file").string()).error(),
            "Command gate project path is not a directory: " + (base / "file").string());
  // The message can show only the replaced name, and that folder exists too, so returning the text
  // would have pointed at the wrong folder.
  EXPECT_EQ(resolve_command_gate_project_path(raw).error(),
            "Cannot resolve command gate project path '" + (base / "bad\xef\xbf\xbd").string() +
                "': the canonical path is not valid UTF-8");
  const auto missing = resolve_command_gate_project_path((base / "proj").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("Cannot resolve command gate project path '" + (base / "proj").string() + "': ", 0),
            0u);
}

}  // namespace
}  // namespace qz::orchestration
