#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "git/discard/discard_target.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;
using testing::read_text_file;

bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST(DiscardTarget, IdentityOfFilesAndLinks) {
  GitRepo repo;
  repo.write("empty.txt", "");
  repo.write("sub/a.txt", "abc");
  ASSERT_EQ(::symlink("../elsewhere/secret", (repo.path() / "sub/link").c_str()), 0);

  auto empty = capture_discard_target(repo.path(), "empty.txt");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->file_type, DiscardTargetFileType::kRegularFile);
  EXPECT_EQ(empty->byte_length, 0u);
  EXPECT_EQ(empty->content_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto file = capture_discard_target(repo.path(), "sub/a.txt");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->byte_length, 3u);
  EXPECT_EQ(file->content_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(S_ISREG(file->mode));

  // A link is hashed by its target text; the target is never read.
  auto link = capture_discard_target(repo.path(), "sub/link");
  ASSERT_THAT(link, IsOk());
  EXPECT_EQ(link->file_type, DiscardTargetFileType::kSymlink);
  EXPECT_EQ(link->byte_length, std::string("../elsewhere/secret").size());

  EXPECT_THAT(capture_discard_target(repo.path(), "sub"),
              HasError("Only regular untracked files and symbolic links can be discarded here."));
  ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);
  EXPECT_THAT(capture_discard_target(repo.path(), "pipe"),
              HasError("Only regular untracked files and symbolic links can be discarded here."));
  EXPECT_THAT(capture_discard_target(repo.path(), "gone.txt"),
              HasError("The untracked file changed or disappeared. Refresh Git and try again."));
  EXPECT_THAT(capture_discard_target(repo.path(), "sub/../empty.txt"),
              HasError("The selected file is outside this repository."));

  // Read back from the object form and from the array form.
  const auto written = json::to_string(json::encode(*file));
  EXPECT_EQ(written.substr(0, 27), R"({"fileType":"regularFile",")");
  EXPECT_THAT(json::decode_text<DiscardTargetIdentity>(written), testing::HasValue(*file));
  EXPECT_THAT(json::decode_text<DiscardTargetIdentity>(
                  R"(["symlink", 41471, 19, ")" + link->content_sha256 + R"("])"),
              testing::HasValue(DiscardTargetIdentity{DiscardTargetFileType::kSymlink, 41471, 19, link->content_sha256}));
}

// What was confirmed is what is deleted: a file swapped for a link, or a
// folder on the way swapped for a link to somewhere else, is refused and
// nothing outside the repository is touched.
TEST(DiscardTarget, SwappedEntriesAreRefused) {
  GitRepo repo;
  testing::ScopedTempDir outside;
  std::filesystem::create_directories(outside.path() / "sub");
  std::ofstream(outside.path() / "sub/a.txt") << "abc";
  repo.write("sub/a.txt", "abc");

  auto confirmed = capture_discard_target(repo.path(), "sub/a.txt");
  ASSERT_THAT(confirmed, IsOk());

  // The file becomes a link to an identical file outside.
  std::filesystem::remove(repo.path() / "sub/a.txt");
  ASSERT_EQ(::symlink((outside.path() / "sub/a.txt").c_str(), (repo.path() / "sub/a.txt").c_str()), 0);
  EXPECT_THAT(delete_confirmed_untracked(repo.path(), "sub/a.txt", *confirmed),
              HasError("The untracked file changed after you reviewed it. Refresh Git and confirm the current file "
                       "before deleting it."));
  EXPECT_TRUE(is_link(repo.path() / "sub/a.txt"));

  // The folder becomes a link to the outside folder holding the same file.
  std::filesystem::remove_all(repo.path() / "sub");
  ASSERT_EQ(::symlink((outside.path() / "sub").c_str(), (repo.path() / "sub").c_str()), 0);
  EXPECT_THAT(delete_confirmed_untracked(repo.path(), "sub/a.txt", *confirmed),
              HasError("The selected file is outside this repository."));
  EXPECT_EQ(read_text_file(outside.path() / "sub/a.txt"), "abc");

  // A link that points outside is removed itself; its target stays.
  ASSERT_EQ(::symlink((outside.path() / "sub/a.txt").c_str(), (repo.path() / "out").c_str()), 0);
  auto link = capture_discard_target(repo.path(), "out");
  ASSERT_THAT(link, IsOk());
  ASSERT_THAT(delete_confirmed_untracked(repo.path(), "out", *link), IsOk());
  EXPECT_FALSE(is_link(repo.path() / "out"));
  EXPECT_EQ(read_text_file(outside.path() / "sub/a.txt"), "abc");
}

}  // namespace
}  // namespace qz::git
