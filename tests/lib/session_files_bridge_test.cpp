// Pasted images and the change manifest through the shell bridge, against a
// temporary repository, HOME and main database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "composer/composer_service.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/session_lookups.hpp"
#include "support/managed_session_tables.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::lib::session_files_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test sends JSON text through call(), as the shell does, and then looks at the files, the
// git status or the rows left behind. Bridge and test body work on the sandbox's one shared state.
class SessionFilesBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    // The same state object the tests reach through sandbox_.state(), so rows and live sessions
    // they add are what the commands find.
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_session_tables(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<composer::ComposerService>(*sandbox_.state().database));
  }

  [[nodiscard]] std::string project() const { return sandbox_.project().string(); }
  [[nodiscard]] fs::path folder() const { return sandbox_.project() / ".quillarbor" / "attachments"; }

  // `image_data` goes in as raw JSON, so callers pass the array text, such as "[1]". `filename` is
  // quoted but not escaped: a quote or backslash in it would break the request.
  qz::testing::HttpReply save(const std::string& image_data, const std::string& filename) {
    return call("save_clipboard_image", R"({"projectPath":")" + project() + R"(","imageData":)" + image_data +
                                            R"(,"filename":")" + filename + R"("})");
  }

  // A failing statement is reported inside the lambda, where its text is at hand, and the lambda
  // still returns success. The outer check then covers the connection itself, and it leaves this
  // helper, not the calling test.
  void sql(const std::string& statement) {
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }

  qz::testing::LiveSessionSandbox sandbox_;
};

TEST_F(SessionFilesBridgeTest, ImageIsSavedUnderItsLastNameAndIgnoredByGit) {
  // Four numbers become four bytes, hence file_size 4, and "sub/" is dropped from the name. The
  // mime type agrees with the .png ending although these bytes are no PNG header.
  auto reply = save("[255,216,255,224]", "sub/shot.png");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"file_path":")" + (folder() / "shot.png").string() +
                            R"(","file_name":"shot.png","file_size":4,"mime_type":"image/png","is_image":true})");
  EXPECT_EQ(qz::testing::read_text_file(folder() / "shot.png"), "\xff\xd8\xff\xe0");
  EXPECT_EQ(qz::testing::read_text_file(sandbox_.project() / ".gitignore"), ".quillarbor/\n");
  // With --untracked-files=all git names every untracked file, so a stored image that was not
  // ignored would show up as a line of its own.
  EXPECT_EQ(sandbox_.repo().git_output("status --porcelain --untracked-files=all"), "?? .gitignore\n");

  // A second save under the same name replaces the file: one byte is left of the four. The ignore
  // entry must not be appended again.
  reply = save("[1]", "shot.png");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(qz::testing::read_text_file(folder() / "shot.png"), "\x01");
  EXPECT_EQ(qz::testing::read_text_file(sandbox_.project() / ".gitignore"), ".quillarbor/\n");
}

TEST_F(SessionFilesBridgeTest, BadNamesBytesAndLinkedFoldersAreRefused) {
  struct Case {
    std::string filename;
    std::string error;
  };
  // Two dots inside a name give the first error. "dir/.." has them too but ends in no usable file
  // name, and that is the error it gets.
  const Case cases[] = {
      {"shot..1.png", "Filename contains invalid characters"},
      {"", "Invalid filename"},
      {"dir/..", "Invalid filename"},
  };
  for (const auto& test_case : cases) {
    auto reply = save("[1]", test_case.filename);
    EXPECT_NE(reply.status, 200) << test_case.filename;
    EXPECT_THAT(reply.body, HasSubstr(test_case.error)) << test_case.filename;
  }
  // The values just outside 0..255; a plain narrowing to a byte would turn them into 0 and 255 and
  // store them.
  EXPECT_NE(save("[256]", "x.png").status, 200);
  EXPECT_NE(save("[-1]", "x.png").status, 200);

  qz::testing::ScopedTempDir outside;
  // Creating the link fails if anything is already at that path, so the path is cleared first.
  fs::remove_all(sandbox_.project() / ".quillarbor");
  fs::create_symlink(outside.path(), sandbox_.project() / ".quillarbor");
  // Name and byte are valid here, which leaves the link as the reason to refuse. The empty target
  // shows that nothing was written through it before the error.
  auto reply = save("[1]", "x.png");
  EXPECT_NE(reply.status, 200) << reply.body;
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// An old sub-folder cannot be removed as a file: it stays, and is counted
// among the entries the clean-up handled.
TEST_F(SessionFilesBridgeTest, CleanupAnswersTheNumberOfOldEntriesHandled) {
  // No image has been saved yet, so a missing attachments folder counts as zero entries and is not
  // an error.
  auto reply = call("cleanup_old_attachments", R"({"projectPath":")" + project() + R"(","maxAgeDays":0})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "0");
  ASSERT_EQ(save("[1]", "a.png").status, 200);
  fs::create_directories(folder() / "old-folder");
  // Access and modification time, both 1,000,000 seconds after the epoch, which is 12 January 1970
  // and so far past the 30 days.
  timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / "a.png").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / "old-folder").c_str(), times, 0), 0);
  reply = call("cleanup_old_attachments", R"({"projectPath":")" + project() + R"(","maxAgeDays":30})");
  EXPECT_EQ(reply.body, "2");
  EXPECT_FALSE(fs::exists(folder() / "a.png"));
  EXPECT_TRUE(fs::is_directory(folder() / "old-folder"));
  // A negative age is refused; taken as a number of days it would put the cut-off in the future.
  EXPECT_NE(call("cleanup_old_attachments", R"({"projectPath":")" + project() + R"(","maxAgeDays":-1})").status, 200);
}

TEST_F(SessionFilesBridgeTest, ManifestMeasuresFromTheStoredBase) {
  sandbox_.repo().write("docs.txt", "one\ntwo\nthree\nfour\n");
  sandbox_.repo().git("add docs.txt");
  sandbox_.repo().git("commit -q -m docs");
  // The hash of the commit's tree, not of the commit. Cutting to 40 characters drops the newline
  // git prints.
  const std::string base = sandbox_.repo().git_output("rev-parse HEAD^{tree}").substr(0, 40);
  // The row carries no base tree, so the first manifest call has to find one and store it; the
  // lookup further down checks that it did.
  sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s1', 'S', '" + project() +
      "', 'connected', '2026-01-01T00:00:00Z')");
  sandbox_.repo().write("README.md", "changed\n");
  sandbox_.repo().write("new.txt", "n\n");
  // Ignored through its folder, and absent from both lists of the manifest, whereas debug.log,
  // ignored by a file pattern, is expected under "present".
  sandbox_.repo().write("build/out.o", "o");
  sandbox_.repo().write(".gitignore", "build/\n*.log\n");
  sandbox_.repo().write("debug.log", "l");

  // Changes are expected in byte order of their paths: '.' before 'R' before 'n'.
  const std::string expected = R"({"sessionId":"s1","baseTreeSha":")" + base +
                               R"(","changes":[{"path":".gitignore","status":"added"},)"
                               R"({"path":"README.md","status":"modified"},{"path":"new.txt","status":"added"}],)"
                               R"("present":["debug.log"],"truncated":false})";
  auto reply = call("session_change_manifest", R"({"sessionId":"s1"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, expected);
  auto stored = storage::get_session_workspace_info(*sandbox_.state().database, "s1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->base_tree_sha, base);

  // After a commit the manifest still measures from the recorded base.
  sandbox_.repo().git("add -A");
  // HEAD now contains all the changes, so a manifest measured from HEAD would be empty. The
  // unchanged reply proves that the stored tree is used.
  sandbox_.repo().git("commit -q -m next");
  reply = call("session_change_manifest", R"({"sessionId":"s1"})");
  EXPECT_EQ(reply.body, expected);

  // docs.txt is part of the base tree, so its move shows as one renamed entry with both paths, not
  // as a deletion and an addition.
  sandbox_.repo().git("mv docs.txt guide.txt");
  reply = call("session_change_manifest", R"({"sessionId":"s1"})");
  EXPECT_THAT(reply.body, HasSubstr(R"({"path":"guide.txt","oldPath":"docs.txt","status":"renamed"})")) << reply.body;
}

TEST_F(SessionFilesBridgeTest, ManifestFallsBackToTheLiveSessionWithoutRecordingItsBase) {
  // This session exists in the live registry alone, without a row in the database.
  agents::LiveSessionRecord live;
  live.project_path = project();
  sandbox_.state().live_sessions.lock()->emplace("live", std::move(live));
  auto reply = call("session_change_manifest", R"({"sessionId":"live"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("changes":[],"present":[],"truncated":false)"));
  // The lookup succeeds and finds no row: answering for a live session must not create one.
  EXPECT_THAT(storage::get_session_workspace_info(*sandbox_.state().database, "live"),
              qz::testing::HasValue(std::optional<storage::SessionWorkspaceInfo>{}));

  reply = call("session_change_manifest", R"({"sessionId":"nope"})");
  EXPECT_NE(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("Session not found: nope"));
}

}  // namespace
}  // namespace qz::lib::session_files_bridge_test
