#include "git/records/unsafe_undo_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace qz::git {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The refusal reaches the interface as its JSON object, with empty texts and
// lists written out, never left away.
TEST(UnsafeUndoErrorTest, SerialisesAsTheRejectionObject) {
  EXPECT_EQ(json::encode_text(unsafe_undo_error(kUndoFirstCommitMessage, {})),
            R"({"kind":"unsafeUndo","message":"The first commit cannot be safely undone from this action.","raw":"","files":[]})");
  EXPECT_EQ(json::encode_text(unsafe_undo_error(kUndoUncommittedFilesMessage, {"a.txt", "dir/b c.txt"})),
            R"({"kind":"unsafeUndo","message":"There are new uncommitted files. Commit or discard them before undoing this Git action.","raw":"","files":["a.txt","dir/b c.txt"]})");
}

// The first line keeps its leading blank status column, so its path is read
// whole like the others; blank lines and a clean tree give no files.
TEST(UnsafeUndoErrorTest, StatusLinesGiveTheirPathsInOrder) {
  EXPECT_THAT(uncommitted_files_from_status(" M src/main.cpp\n?? notes.txt\nA  new file.txt  \n\n"),
              ElementsAre("src/main.cpp", "notes.txt", "new file.txt"));
  EXPECT_THAT(uncommitted_files_from_status(""), IsEmpty());
  EXPECT_THAT(uncommitted_files_from_status("\n  \n"), IsEmpty());
}

}  // namespace
}  // namespace qz::git
