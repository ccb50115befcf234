// A whole-file write killed between its temporary and its rename, through
// the real executable: the settings' temporary in the data folder, and the
// temporaries of the writers into the user's project (a project file, a
// vault note, the capability record) are gone after the next start, while
// files that only look like such temporaries stay.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_process.hpp"
#include "support/bridge_test_client.hpp"
#include "support/git_repo.hpp"

namespace qz::lib::interrupted_write_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command, const std::string& body) {
  return AppProcess::invoke(bridge, command, body, 60);
}

// The names in `folder` of the form the atomic writes give the temporaries
// of files whose names start with `target`. Other writers leave their own
// beside them (a start's database backup is still being flushed when its
// core is killed), which the next start settles in their own way.
std::vector<std::string> temporaries_in(const fs::path& folder, std::string_view target = "") {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("." + std::string(target)) && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// The names in `folder` of the settings writer's temporaries and of what
// only looks like one: ".settings.json." and more.
std::vector<std::string> settings_temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".settings.json.")) found.push_back(name);
  }
  return found;
}

// The names of the entries in `folder` ending in ".tmp" (none without the folder).
std::vector<std::string> any_temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

class InterruptedWriteKillTest : public ::testing::Test {
 protected:
  // Starts a core with the kill step, sends the call and waits for the kill.
  void run_killed(const std::string& step, const std::string& command, const std::string& body) {
    sandbox_.set_env("QUILLARBOR_KILL_AT", step);
    AppProcess killed(sandbox_, {});
    auto bridge = killed.wait_for_bridge();
    ASSERT_TRUE(bridge);
    call(*bridge, command, body);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.stderr_text();
    sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  }

  AppSandbox sandbox_;
};

// Each killed settings write used to add one more ".settings.json.*.tmp".
// The temporary is ".settings.json." and six letters and digits.
TEST_F(InterruptedWriteKillTest, TheNextStartRemovesTheSettingsTemporary) {
  std::string settings;
  {
    AppProcess setup(sandbox_, {});
    auto bridge = setup.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto read = call(*bridge, "get_settings", "{}");
    ASSERT_EQ(read.status, 200) << read.body;
    settings = read.body;
    setup.send_signal(SIGTERM);
    ASSERT_EQ(setup.wait(), 0) << setup.stderr_text();
  }
  const std::string update = R"({"settings":)" + settings + "}";
  ASSERT_NO_FATAL_FAILURE(run_killed("settings_write.temporary_filled", "update_settings", update));
  const auto left_first = settings_temporaries_in(sandbox_.data_dir());
  ASSERT_EQ(left_first.size(), 1U);
  EXPECT_TRUE(std::regex_match(left_first.front(), std::regex(R"(\.settings\.json\.[A-Za-z0-9]{6})"))) << left_first.front();
  // The next killed core's start removed the first one before it left its own.
  ASSERT_NO_FATAL_FAILURE(run_killed("settings_write.temporary_filled", "update_settings", update));
  const auto left_second = settings_temporaries_in(sandbox_.data_dir());
  ASSERT_EQ(left_second.size(), 1U);
  ASSERT_NE(left_second, left_first);
  // Ones of the user's that only look like one stay.
  lib::testing::write_text_file(sandbox_.data_dir() / ".settings.json.backup.tmp", "{}");
  lib::testing::write_text_file(sandbox_.data_dir() / ".settings.json.Backup1", "{}");

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  const std::vector<std::string> users = {".settings.json.Backup1", ".settings.json.backup.tmp"};
  auto left = settings_temporaries_in(sandbox_.data_dir());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, users) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("[startup] Removed the temporary of an interrupted write: " +
                                      sandbox_.data_dir().string() + "/.settings.json."),
            std::string::npos)
      << second.stderr_text();
  auto written = call(*bridge, "update_settings", update);
  EXPECT_EQ(written.status, 200) << written.body;
  left = settings_temporaries_in(sandbox_.data_dir());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, users);
}

// A killed write of a project file used to leave its temporary in the
// project, untracked in git's status, until that file was written again.
// The start removes it through its note; a file of the user's that only
// looks like one is noted nowhere and stays, at the start and at the next
// write of the file beside it.
TEST_F(InterruptedWriteKillTest, TheNextStartRemovesAProjectFilesTemporaryAlone) {
  qz::testing::GitRepo repo;
  repo.commit_file("notes.txt", "first\n");
  const fs::path project = fs::canonical(repo.path());
  const std::string file = (project / "notes.txt").string();
  {
    AppProcess setup(sandbox_, {});
    auto bridge = setup.wait_for_bridge();
    ASSERT_TRUE(bridge);
    // A task list makes the folder an open project for the file commands.
    auto saved = call(*bridge, "save_project_task",
                      R"({"task":{"id":"t1","projectPath":")" + project.string() +
                          R"(","title":"Notes","details":"","status":"todo","orderIndex":0,"completedAt":null,)"
                          R"("completionPercent":null,"createdAt":0,"updatedAt":0}})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    setup.send_signal(SIGTERM);
    ASSERT_EQ(setup.wait(), 0) << setup.stderr_text();
  }
  const std::string write = R"({"filePath":")" + file + R"(","content":"second\n"})";
  ASSERT_NO_FATAL_FAILURE(run_killed("project_file_write.temporary_filled", "write_file_content", write));
  const auto left = temporaries_in(project);
  ASSERT_EQ(left.size(), 1U);
  const std::string users = ".notes.txt.0123456789abcdef.tmp";
  lib::testing::write_text_file(project / users, "the user's own");

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(temporaries_in(project), std::vector<std::string>{users}) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("[startup] Removed the temporary of an interrupted write: " +
                                      (project / left.front()).string() + "\n"),
            std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(lib::testing::read_text_file(file), "first\n");

  auto written = call(*bridge, "write_file_content", write);
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(lib::testing::read_text_file(file), "second\n");
  EXPECT_EQ(lib::testing::read_text_file(project / users), "the user's own");
  EXPECT_EQ(repo.git_output("status --porcelain"), " M notes.txt\n?? " + users + "\n");
}

// A writer into the user's project that puts its temporary beside its file
// under a name of its own (a vault note's "<id>.md.tmp") or the shared one.
struct ProjectWriter {
  const char* label;
  const char* step;
  const char* command;
  const char* args;    // "@" stands for the project's path
  const char* folder;  // where the temporary and the file go, in the project
  const char* file;
};

void PrintTo(const ProjectWriter& writer, std::ostream* out) { *out << writer.label; }

class ProjectWriterKillTest : public InterruptedWriteKillTest, public ::testing::WithParamInterface<ProjectWriter> {
 protected:
  [[nodiscard]] std::string args_for(const fs::path& project) const {
    std::string args = GetParam().args;
    for (std::size_t at = args.find('@'); at != std::string::npos; at = args.find('@', at)) {
      args.replace(at, 1, project.string());
      at += project.string().size();
    }
    return args;
  }
};

// A killed write used to leave its temporary in the project, untracked in
// git's status, until that same file was written again.
TEST_P(ProjectWriterKillTest, TheNextStartRemovesTheTemporaryAndTheFileIsWrittenAgain) {
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "readme\n");
  const fs::path project = fs::canonical(repo.path());
  const fs::path folder = project / GetParam().folder;
  const std::string args = args_for(project);

  ASSERT_NO_FATAL_FAILURE(run_killed(GetParam().step, GetParam().command, args));
  const auto left = any_temporaries_in(folder);
  ASSERT_EQ(left.size(), 1U);
  ASSERT_FALSE(fs::exists(folder / GetParam().file));

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(any_temporaries_in(folder), std::vector<std::string>{}) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("[startup] Removed the temporary of an interrupted write: " +
                                      (folder / left.front()).string() + "\n"),
            std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(repo.git_output("status --porcelain"), "");

  auto written = call(*bridge, GetParam().command, args);
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(fs::is_regular_file(folder / GetParam().file));
  EXPECT_EQ(any_temporaries_in(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ProjectWriterKillTest,
    ::testing::Values(
        ProjectWriter{"DecisionNote", "recall_note_write.temporary_filled", "recall_write_decision_note",
                      R"({"projectPath":"@","title":"Use SQLite","body":"It is already shipped."})",
                      ".recall/notes/decisions", "decision-use-sqlite.md"},
        ProjectWriter{"CapabilityRecord", "project_capabilities_write.temporary_filled", "write_project_capabilities",
                      R"({"projectPath":"@","record":{"schemaVersion":1,"probedAt":"2027-01-01T00:00:00Z",)"
                      R"("stalenessWindow":"PT24H","capabilities":[]}})",
                      ".claude", "project-capabilities.json"}),
    [](const ::testing::TestParamInfo<ProjectWriter>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qz::lib::interrupted_write_kill_test
