// The file commands through the shell bridge, on a folder a task list
// names: create, write, duplicate, rename, read back and delete; a path
// outside every known project refused; a link to an outside folder deleted
// as itself; new files and folders, and a project's new MCP configuration,
// as the creation mask makes them; reveal and open handed to the desktop's
// tools.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/dirs/search_path.hpp"
#include "project_capabilities/project_capabilities_service.hpp"
#include "project_files/project_files_service.hpp"
#include "storage/database.hpp"
#include "support/scoped_creation_mask.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

std::string quoted(const stdfs::path& path) {
  std::string text;
  json::write_escaped_string(text, path.string());
  return text;
}

class ProjectFilesBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    stdfs::create_directories(project());
    stdfs::create_directories(outside());
    auto paths = std::make_shared<platform::AppPaths>();
    paths->data = root_.path() / "data";
    app_.state().manage(paths);
    app_.state().manage(std::make_shared<project_files::ProjectFilesService>(*state_->database));
    app_.state().manage(std::make_shared<project_capabilities::ProjectCapabilitiesService>(*state_->database));
  }
  [[nodiscard]] stdfs::path project() const { return stdfs::weakly_canonical(root_.path()) / "project"; }
  [[nodiscard]] stdfs::path outside() const { return stdfs::weakly_canonical(root_.path()) / "outside"; }
  qz::testing::HttpReply file_call(const std::string& name, const stdfs::path& path, const std::string& more = "") {
    return call(name, R"({"filePath":)" + quoted(path) + more + "}");
  }
  // A task list that names the project opens it to the file commands.
  qz::testing::HttpReply open_project() {
    return call("save_project_task", R"({"task":{"id":"t1","projectPath":)" + quoted(project()) +
                                         R"(,"title":"T","details":"","status":"todo","orderIndex":0,)"
                                         R"("completedAt":null,"completionPercent":null,"createdAt":0,)"
                                         R"("updatedAt":0}})");
  }
};

TEST_F(ProjectFilesBridgeTest, FilesOfATaskListsProjectAreEditedAndOthersRefused) {
  const stdfs::path elsewhere = outside() / "x.txt";
  EXPECT_EQ(file_call("create_file", elsewhere).body,
            "\"Path is outside the open projects: " + elsewhere.string() + "\"");
  // Before a task list names it, the project is not open either.
  EXPECT_EQ(file_call("create_file", project() / "a.txt").status, 422);
  ASSERT_EQ(open_project().status, 200);

  ASSERT_EQ(file_call("create_file", project() / "a.txt").body, "null");
  ASSERT_EQ(file_call("write_file_content", project() / "a.txt", R"(,"content":"hello")").body, "null");
  EXPECT_EQ(file_call("read_file_content", project() / "a.txt").body, R"("hello")");
  const auto copy = file_call("duplicate_file", project() / "a.txt");
  EXPECT_EQ(copy.body, quoted(project() / "a copy.txt"));
  ASSERT_EQ(call("rename_file", R"({"oldPath":)" + quoted(project() / "a copy.txt") + R"(,"newPath":)" +
                                    quoted(project() / "b.txt") + "}")
                .body,
            "null");
  EXPECT_EQ(file_call("read_file_content", project() / "b.txt").body, R"("hello")");
  EXPECT_EQ(file_call("delete_file", project() / "b.txt").body, "null");
  EXPECT_EQ(call("path_exists", R"({"path":)" + quoted(project() / "b.txt") + "}").body, "false");

  qz::testing::write_text_file(outside() / "keep.txt", "kept");
  stdfs::create_symlink(outside(), project() / "link");
  EXPECT_EQ(file_call("delete_file", project() / "link").body, "null");
  EXPECT_EQ(qz::testing::read_text_file(outside() / "keep.txt"), "kept");
}

// New files and folders get what the user's own programs would under the
// creation mask: 0666 and 0777 less it, also where the write sets the mode
// exactly (a fixed 0644 is wider than a mask of 077 allows and narrower than
// one of 002 asks for), a project's first .mcp.json too.
TEST_F(ProjectFilesBridgeTest, NewFilesAndFoldersFollowTheCreationMask) {
  ASSERT_EQ(open_project().status, 200);
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    const std::string name = fmt::format("mask-{:03o}", mask);
    SCOPED_TRACE(name);
    const qz::testing::ScopedCreationMask scoped(mask);
    const stdfs::path folder = project() / name;
    ASSERT_EQ(file_call("write_file_content", folder / "written" / "w.txt", R"(,"content":"w")").body, "null");
    ASSERT_EQ(file_call("create_file", folder / "created.txt").body, "null");
    ASSERT_EQ(call("create_directory", R"({"dirPath":)" + quoted(folder / "made") + "}").body, "null");
    ASSERT_EQ(call("save_mcp_server", R"({"projectPath":)" + quoted(folder) +
                                          R"(,"server":{"name":"docs","scope":"project","serverType":"stdio",)"
                                          R"("command":"docs-server","args":[],"env":{"KEY":"k"}}})")
                  .body,
              "null");
    const mode_t file = 0666 & ~mask;
    const mode_t made = 0777 & ~mask;
    const std::pair<stdfs::path, mode_t> expected[] = {
        {folder / "written" / "w.txt", file}, {folder / "created.txt", file}, {folder / "written", made},
        {folder / "made", made}, {folder / ".mcp.json", file}};
    for (const auto& [path, mode] : expected) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(fmt::format("{:04o}", info.st_mode & 07777), fmt::format("{:04o}", mode)) << path;
    }
  }
}

// The desktop's tools are stand-ins on the search path that note what they
// were asked.
TEST_F(ProjectFilesBridgeTest, RevealAndOpenReachTheDesktop) {
  const stdfs::path tools = root_.path() / "tools";
  stdfs::create_directories(tools);
  const stdfs::path notes = root_.path() / "asked.txt";
  for (const char* tool : {"xdg-open", "gdbus"}) {
    qz::testing::write_text_file(tools / tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" +
                                                   notes.string() + "'\n");
    ::chmod((tools / tool).c_str(), 0755);
  }
  qz::testing::ScopedEnv path_env("PATH", tools.string() + ":/usr/bin:/bin");
  (void)platform::compute_augmented_path();
  qz::testing::write_text_file(project() / "shown file.txt", "x");

  EXPECT_EQ(file_call("open_in_default_app", project() / "shown file.txt").body, "null");
  EXPECT_EQ(file_call("reveal_in_file_manager", project() / "shown file.txt").body, "null");
  EXPECT_EQ(file_call("open_in_default_app", project() / "missing").body,
            "\"File not found: " + (project() / "missing").string() + "\"");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string asked;
  while (std::chrono::steady_clock::now() < deadline) {
    asked = stdfs::exists(notes) ? qz::testing::read_text_file(notes) : "";
    if (asked.find("gdbus") != std::string::npos && asked.find("xdg-open") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(asked, HasSubstr("xdg-open " + (project() / "shown file.txt").string()));
  EXPECT_THAT(asked, HasSubstr("file://" + project().string() + "/shown%20file.txt"));
}

}  // namespace
}  // namespace qz::lib
