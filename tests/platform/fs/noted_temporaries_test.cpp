#include "platform/fs/noted_temporaries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/write_at.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::fs::noted_temporaries_test {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::HasValue;
using qz::testing::IsOk;
using qz::testing::write_text_file;

// Sets the entry's times (not a link's target's) an hour into the past, as
// a file of an earlier run has them.
void make_older(const stdfs::path& path) {
  timespec then{};
  ::clock_gettime(CLOCK_REALTIME, &then);
  then.tv_sec -= 3600;
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> entry_names_of(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The temporary's note is on disk while the temporary is, and goes with it
// whether the temporary is put in place or given up; a noted write removes
// no file beside the target by its name.
TEST(NotedTemporaries, ATemporaryIsNotedUntilItIsGone) {
  qz::testing::ScopedTempDir dir;
  const stdfs::path project = dir.path() / "project";
  const TemporaryNotes notes{dir.path() / "notes"};
  stdfs::create_directories(project);
  const stdfs::path target = project / "notes.txt";
  const stdfs::path look_alike = project / ".notes.txt.00000000000000aa.tmp";
  write_text_file(look_alike, "the user's");
  make_older(look_alike);

  for (const bool published : {true, false}) {
    SCOPED_TRACE(published ? "published" : "given up");
    auto temporary = create_temporary_beside(target, 0644, &notes);
    ASSERT_THAT(temporary, IsOk());
    EXPECT_EQ(temporary->note.parent_path(), notes.folder);
    EXPECT_THAT(read_file(temporary->note), HasValue(temporary->path.string()));
    const stdfs::path note = temporary->note;
    if (published) {
      ASSERT_THAT(replace_with_temporary(std::move(*temporary), target), IsOk());
    } else {
      discard_temporary(*temporary);
    }
    EXPECT_FALSE(stdfs::exists(note));
  }
  ASSERT_THAT(write_file_atomically(target, "new", 0644, Persistence::kDurable, {}, &notes), IsOk());
  EXPECT_TRUE(stdfs::is_empty(notes.folder));
  EXPECT_EQ(entry_names_of(project), (std::set<std::string>{"notes.txt", look_alike.filename().string()}));
}

// A temporary made in an open folder is noted by the folder's real path,
// reached here through a link, and its note goes once it is published or
// given up.
TEST(NotedTemporaries, ATemporaryInAnOpenFolderIsNotedByItsRealPath) {
  qz::testing::ScopedTempDir dir;
  const stdfs::path project = stdfs::canonical(dir.path()) / "project";
  const TemporaryNotes notes{dir.path() / "notes"};
  stdfs::create_directories(project);
  stdfs::create_directory_symlink(project, dir.path() / "by-link");
  const UniqueFd folder(::open((dir.path() / "by-link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);

  for (const bool published : {true, false}) {
    SCOPED_TRACE(published ? "published" : "given up");
    auto temporary = create_temporary_at(folder.get(), "notes.txt", NewFileMode{}, std::nullopt, &notes);
    ASSERT_THAT(temporary, IsOk());
    EXPECT_THAT(read_file(temporary->note), HasValue((project / temporary->name).string()));
    const stdfs::path note = temporary->note;
    if (published) {
      ASSERT_THAT(publish_temporary_at(folder.get(), std::move(*temporary), Publish::kReplace), IsOk());
    } else {
      discard_temporary_at(folder.get(), *temporary);
    }
    EXPECT_FALSE(stdfs::exists(note));
  }
  EXPECT_TRUE(stdfs::is_empty(notes.folder));
  EXPECT_EQ(entry_names_of(project), (std::set<std::string>{"notes.txt"}));
}

// The start removes a noted file only while it is still a temporary left by
// an earlier run; a noted link, folder or file of another name stays, and so
// does what a link points to and a look-alike that no note names.
TEST(NotedTemporaries, TheStartRemovesOnlyWhatANoteStillNamesAsATemporary) {
  qz::testing::ScopedTempDir dir;
  const stdfs::path project = dir.path() / "project";
  const TemporaryNotes notes{dir.path() / "notes"};
  stdfs::create_directories(project);
  const stdfs::path left = project / ".a.txt.0123456789abcdef.tmp";
  const stdfs::path gone = project / ".b.txt.0123456789abcdef.tmp";
  const stdfs::path link = project / ".c.txt.0123456789abcdef.tmp";
  const stdfs::path folder = project / ".d.txt.0123456789abcdef.tmp";
  const stdfs::path renamed = project / "e.txt";
  const stdfs::path look_alike = project / ".f.txt.0123456789abcdef.tmp";
  // A writer that names its temporaries its own way (a vault note's).
  const stdfs::path own_naming = project / "g.md.tmp";
  for (const auto& file : {left, renamed, look_alike, own_naming}) write_text_file(file, "x");
  stdfs::create_symlink(renamed, link);
  stdfs::create_directory(folder);
  for (const auto& path : {left, link, folder, renamed, look_alike, own_naming}) make_older(path);
  for (const auto& path : {left, gone, link, folder, renamed, own_naming}) {
    ASSERT_THAT(note_temporary(notes, path), IsOk());
  }

  auto removed = remove_noted_temporaries(notes);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<stdfs::path>{left, own_naming}));

  EXPECT_EQ(entry_names_of(project), (std::set<std::string>{link.filename().string(), folder.filename().string(),
                                                            "e.txt", look_alike.filename().string()}));
  EXPECT_TRUE(stdfs::is_empty(notes.folder));
  EXPECT_EQ(remove_noted_temporaries(notes), std::vector<stdfs::path>{});
}

}  // namespace
}  // namespace qz::fs::noted_temporaries_test
