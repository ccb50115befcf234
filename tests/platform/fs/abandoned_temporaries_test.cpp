#include "platform/fs/abandoned_temporaries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::fs {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::IsOk;
using qz::testing::write_text_file;

// Sets the entry's times (not a link's target's) `seconds` into the past.
void make_older(const stdfs::path& path, int seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= seconds;
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> entry_names_of(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(AbandonedTemporaries, OnlyTheWritersOwnNamesCount) {
  const struct {
    const char* entry;
    const char* target;
    bool of_target;
    bool any;
  } cases[] = {
      {".notes.txt.0123456789abcdef.tmp", "notes.txt", true, true},
      {".notes.txt.0123456789ABCDEF.tmp", "notes.txt", false, false},
      {".notes.txt.0123456789abcde.tmp", "notes.txt", false, false},
      {".notes.txt.0123456789abcdefa.tmp", "notes.txt", false, false},
      {".notes.txt.0.0123456789abcdef.tmp", "notes.txt", false, true},
      {".other.txt.0123456789abcdef.tmp", "notes.txt", false, true},
      {"notes.txt.0123456789abcdef.tmp", "notes.txt", false, false},
      {".notes.txt.0123456789abcdef.tmp~", "notes.txt", false, false},
      {".notes.txt.backup-copy-0001.tmp", "notes.txt", false, false},
      {"..0123456789abcdef.tmp", "", false, false},
      {".0123456789abcdef.tmp", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(is_temporary_name_of(c.entry, c.target), c.of_target);
    EXPECT_EQ(is_temporary_name(c.entry), c.any);
  }
}

// A write removes what a killed write of the same target left (older than
// this process or than 300 s), and nothing else: not a temporary another
// writer is filling now, not another target's, not a link or a folder of
// that name, not a user's file that only looks like one.
TEST(AbandonedTemporaries, TheNextWriteOfATargetRemovesItsOwn) {
  const std::vector<std::pair<const char*, std::function<void(const stdfs::path&)>>> writers = {
      {"by path", [](const stdfs::path& folder) { ASSERT_THAT(write_file_atomically(folder / "notes.txt", "new"), IsOk()); }},
      {"in a folder",
       [](const stdfs::path& folder) {
         const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_THAT(write_file_atomically_at(dir.get(), "notes.txt", "new", std::nullopt), IsOk());
       }},
  };
  for (const auto& [how, write] : writers) {
    SCOPED_TRACE(how);
    qz::testing::ScopedTempDir dir;
    const stdfs::path& folder = dir.path();
    for (const char* name : {".notes.txt.00000000000000aa.tmp", ".notes.txt.00000000000000bb.tmp",
                             ".other.txt.00000000000000aa.tmp", ".notes.txt.mine.tmp"}) {
      write_text_file(folder / name, "left");
    }
    write_text_file(folder / ".notes.txt.00000000000000ff.tmp", "in flight");
    stdfs::create_symlink(folder / ".notes.txt.mine.tmp", folder / ".notes.txt.00000000000000cc.tmp");
    stdfs::create_directory(folder / ".notes.txt.00000000000000dd.tmp");
    for (const char* name : {".notes.txt.00000000000000aa.tmp", ".notes.txt.00000000000000bb.tmp",
                             ".other.txt.00000000000000aa.tmp", ".notes.txt.mine.tmp",
                             ".notes.txt.00000000000000cc.tmp", ".notes.txt.00000000000000dd.tmp"}) {
      make_older(folder / name, 301);
    }

    write(folder);

    EXPECT_EQ(entry_names_of(folder), (std::set<std::string>{"notes.txt", ".notes.txt.00000000000000ff.tmp",
                                                       ".other.txt.00000000000000aa.tmp", ".notes.txt.mine.tmp",
                                                       ".notes.txt.00000000000000cc.tmp",
                                                       ".notes.txt.00000000000000dd.tmp"}));
  }
}

// A target whose name leaves no room for the temporary's 22 bytes is still
// written, through a temporary named after its cut name (never cut inside a
// character), and a killed write's temporary of it is still found.
TEST(AbandonedTemporaries, ALongNameIsWrittenThroughACutTemporary) {
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\u00e9";  // two bytes each
  const std::string cases[] = {std::string(240, 'e') + ".json", accented + ".json", std::string(255, 'x')};
  for (const auto& target : cases) {
    SCOPED_TRACE(target.size());
    const std::string leftover = temporary_name_of(target, 0xaa);
    EXPECT_LE(leftover.size(), 255U);
    EXPECT_TRUE(is_temporary_name_of(leftover, target));
    EXPECT_TRUE(is_temporary_name(leftover));
    for (const bool in_folder : {false, true}) {
      qz::testing::ScopedTempDir dir;
      write_text_file(dir.path() / leftover, "left");
      make_older(dir.path() / leftover, 301);

      if (in_folder) {
        const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_THAT(write_file_atomically_at(folder.get(), target, "new", std::nullopt), IsOk());
      } else {
        ASSERT_THAT(write_file_atomically(dir.path() / target, "new"), IsOk());
      }

      EXPECT_EQ(entry_names_of(dir.path()), (std::set<std::string>{target}));
    }
  }
  // The cut keeps whole characters: 233 bytes would end inside the 117th "é".
  EXPECT_EQ(temporary_name_of(accented + ".json", 0).size(), 1 + 232 + 1 + 16 + 4);
}

// The start's sweep of a folder reaches every depth, follows no link and
// keeps what is being written now.
TEST(AbandonedTemporaries, TheSweepBelowAFolderFollowsNoLink) {
  qz::testing::ScopedTempDir dir;
  const stdfs::path data = dir.path() / "data";
  const stdfs::path outside = dir.path() / "outside";
  stdfs::create_directories(data / "a" / "b");
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, data / "linked");
  const stdfs::path deep = data / "a" / "b" / ".state.json.0123456789abcdef.tmp";
  const stdfs::path top = data / ".settings.json.fedcba9876543210.tmp";
  const stdfs::path fresh = data / "a" / ".state.json.00000000000000ff.tmp";
  const stdfs::path beyond = outside / ".x.0123456789abcdef.tmp";
  for (const auto& path : {deep, top, fresh, beyond}) write_text_file(path, "left");
  for (const auto& path : {deep, top, beyond}) make_older(path, 3600);

  auto removed = remove_abandoned_temporaries_below(data);

  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<stdfs::path>{top, deep}));
  EXPECT_FALSE(stdfs::exists(deep));
  EXPECT_TRUE(stdfs::exists(fresh));
  EXPECT_TRUE(stdfs::exists(beyond));
}

}  // namespace
}  // namespace qz::fs
