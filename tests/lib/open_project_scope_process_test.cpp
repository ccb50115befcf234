// What the file commands of the real application may change: a folder the
// interface has only listed stays out of reach of every write, and a stored
// session's project is open for them. The home folder is the sandbox's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "storage/connection.hpp"
#include "support/result_matchers.hpp"

namespace qz::lib::testing {
namespace {

namespace stdfs = std::filesystem;

std::string quoted(const stdfs::path& path) {
  std::string text;
  json::write_escaped_string(text, path.string());
  return text;
}

class OpenProjectScopeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
    auto bridge = app_->wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    bridge_ = *bridge;
  }
  void TearDown() override {
    app_->send_signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
  }
  [[nodiscard]] stdfs::path home() const { return stdfs::canonical(sandbox_.root() / "home"); }
  qz::testing::HttpReply call(const std::string& command, const std::string& arguments) const {
    return AppProcess::invoke(bridge_, command, arguments);
  }

  AppSandbox sandbox_;
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
};

// Each listing serves a folder of its own, so that a refusal is that
// listing's: a listing that opened its folder would let the writes through.
TEST_F(OpenProjectScopeProcessTest, AListedFolderIsNoProjectTheFileCommandsMayChange) {
  struct Listing {
    std::string command;
    std::string folder;
    std::string more;  // the arguments after the root
  };
  const Listing listings[] = {
      {"read_file_tree", ".ssh", ""},
      {"read_project_directory", "notes", R"(,"relativePath":"")"},
      {"read_project_file_index", "work", R"(,"limit":10)"},
  };
  for (const Listing& listing : listings) {
    SCOPED_TRACE(listing.command);
    const stdfs::path folder = home() / listing.folder;
    stdfs::create_directories(folder);
    const stdfs::path file = folder / "authorized_keys";
    const stdfs::path renamed = folder / "renamed";
    ASSERT_EQ(call(listing.command, R"({"rootPath":)" + quoted(folder) + listing.more + "}").status, 200);

    const struct {
      std::string command;
      std::string arguments;
    } writes[] = {
        {"write_file_content", R"({"filePath":)" + quoted(file) + R"(,"content":"x"})"},
        {"delete_file", R"({"filePath":)" + quoted(file) + "}"},
        {"rename_file", R"({"oldPath":)" + quoted(file) + R"(,"newPath":)" + quoted(renamed) + "}"},
    };
    for (const auto& write : writes) {
      SCOPED_TRACE(write.command);
      write_text_file(file, "kept");
      const auto reply = call(write.command, write.arguments);
      EXPECT_EQ(reply.status, 422);
      EXPECT_EQ(reply.body, "\"Path is outside the open projects: " + file.string() + "\"");
      EXPECT_EQ(read_text_file(file), "kept");
      EXPECT_FALSE(stdfs::exists(renamed));
    }
  }
}

// The projects the core stores stay open: a session's, stored while the
// application runs, is written at the next call.
TEST_F(OpenProjectScopeProcessTest, AStoredSessionsProjectIsWritten) {
  const stdfs::path project = home() / "project";
  stdfs::create_directories(project);
  const stdfs::path file = project / "notes.md";
  write_text_file(file, "before");
  const std::string write = R"({"filePath":)" + quoted(file) + R"(,"content":"after"})";
  ASSERT_EQ(call("write_file_content", write).status, 422);
  {
    auto connection = storage::Connection::open(sandbox_.database().string());
    ASSERT_THAT(connection, qz::testing::IsOk());
    ASSERT_THAT(connection->execute_batch(
                    "INSERT INTO sessions (id, name, project_path, status, created_at, agent_id) VALUES "
                    "('s', 'session', '" +
                    project.string() + "', 'closed', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'claude_code');"),
                qz::testing::IsOk());
  }
  const auto reply = call("write_file_content", write);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(read_text_file(file), "after");
}

}  // namespace
}  // namespace qz::lib::testing
