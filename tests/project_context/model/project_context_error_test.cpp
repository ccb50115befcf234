/*
 * Checks the text and the short code that each kind of project context error gives. SQLite
 * messages are sorted into corrupt or storage by their wording, first from a table and then with a
 * message taken from a really damaged file. The other kinds are built through their own factories
 * or constructors.
 */
#include "project_context/model/project_context_error.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json/json_error.hpp"
#include "storage/connection.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;

// Corruption is recognised in any letter case and inside longer sentences;
// the detail keeps the message as SQLite wrote it.
TEST(ProjectContextErrorTest, SqliteMessagesClassified) {
  struct Case {
    std::string message;
    std::string display;
    std::string_view code;
  };
  // The three corrupt rows cover a plain phrase, mixed case and a phrase inside a longer sentence.
  // A locked database is only a storage error, and so is an empty message, whose display then ends
  // after the colon and space.
  const Case cases[] = {
      {"file is not a database", "project context data is corrupt: file is not a database", "corrupt"},
      {"Database Disk Image Is Malformed", "project context data is corrupt: Database Disk Image Is Malformed",
       "corrupt"},
      {"database corruption at line 71234 of [abc]", "project context data is corrupt: database corruption at line "
                                                     "71234 of [abc]",
       "corrupt"},
      {"database is locked", "project context storage error: database is locked", "storage"},
      {"", "project context storage error: ", "storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto error = ProjectContextError::from_sqlite_message(c.message);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(kind_code(error.kind()), c.code);
  }
}

// A real store file overwritten with garbage is reported as corrupt.
TEST(ProjectContextErrorTest, DamagedSqliteFileIsCorrupt) {
  qz::testing::ScopedTempDir temp;
  const fs::path file = temp.path() / "project-context.sqlite3";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are written before
  // the file is opened as a database.
  std::ofstream(file) << std::string(4096, 'x');

  // SQLite does not read the header on opening, so this succeeds even on garbage; the query on
  // sqlite_master is the first to touch the file and fail.
  auto db = storage::Connection::open(file.string());
  ASSERT_TRUE(db.has_value());
  const auto read = db->execute_batch("SELECT count(*) FROM sqlite_master");
  ASSERT_FALSE(read.has_value());

  // The message comes from the library itself, which ties the wording in the table above to what
  // SQLite really says.
  const auto error = ProjectContextError::from_sqlite_message(read.error().message);
  EXPECT_EQ(error.kind(), ProjectContextErrorKind::kCorrupt);
  EXPECT_EQ(error.display(), "project context data is corrupt: file is not a database");
}

TEST(ProjectContextErrorTest, OtherVariants) {
  struct Case {
    ProjectContextError error;
    std::string display;
    std::string_view code;
  };
  // Each row checks how the parts are placed in the sentence: the provider's name in quotes, the
  // line and column after a JSON message, and an empty io message that still leaves the colon and
  // space.
  const Case cases[] = {
      {ProjectContextError::timeout(), "project context deadline elapsed", "timeout"},
      {ProjectContextError::provider("git", "exit 128"), "project context provider 'git' failed: exit 128",
       "provider"},
      {ProjectContextError::invalid_path("../x"), "project context received an invalid path: ../x", "invalid_path"},
      {ProjectContextError(IoError::custom("")), "project context io error: ", "io"},
      {ProjectContextError::from_json(json::JsonError(json::JsonError::Category::kSyntax, "expected value", 2, 5)),
       "project context serialization error: expected value at line 2 column 5", "serialization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(kind_code(c.error.kind()), c.code);
  }
  // These two kinds are checked through their codes alone, without building an error.
  EXPECT_EQ(kind_code(ProjectContextErrorKind::kPanic), "panic");
  EXPECT_EQ(kind_code(ProjectContextErrorKind::kUnknown), "unknown");
}

}  // namespace
}  // namespace qz::project_context
