#include "storage/secret_box/secret_box.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/base64.hpp"
#include "platform/dirs/app_paths.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::storage {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using qz::testing::read_text_file;
using qz::testing::ScopedEnv;
using qz::testing::ScopedTempDir;

SecretBox box_in(const std::filesystem::path& dir) {
  return SecretBox([dir] { return std::optional<std::filesystem::path>(dir); });
}

std::string key_text(SecretBoxKeyView key) { return std::string(reinterpret_cast<const char*>(key.data()), key.size()); }

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder (created with its ancestors) gets a 0600 key of 32 bytes;
// the same box returns the cached key without the file, a new box reads it.
TEST(SecretBoxKey, CreatedOnceThenRead) {
  ScopedTempDir temp;
  const auto dir = temp.path() / "new" / "data";
  SecretBox box = box_in(dir);
  auto key = box.key();
  ASSERT_THAT(key, IsOk());
  const auto path = dir / ".qz.key";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((temp.path() / "new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(read_text_file(path), key_text(*key));

  std::filesystem::remove(path);
  auto again = box.key();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->data(), key->data());

  write_bytes(path, key_text(*key));
  SecretBox other = box_in(dir);
  auto read = other.key();
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(key_text(*read), key_text(*key));
  // No temporary is left beside the key.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A creation killed before its link left its temporary, a copy of a key
// never used, for good; the next creation removes it.
TEST(SecretBoxKey, ACreationRemovesTheTemporaryAKilledOneLeft) {
  ScopedTempDir temp;
  const auto left = temp.path() / "..qz.key.0123456789abcdef.tmp";
  write_bytes(left, std::string(32, 'x'));
  std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  SecretBox box = box_in(temp.path());
  ASSERT_THAT(box.key(), IsOk());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

// A key file of the wrong length is reported, not replaced, and the failure
// is not cached: a repaired file works on the next call.
TEST(SecretBoxKey, WrongLengthIsReportedAndLeftAlone) {
  for (std::size_t length : {31u, 33u, 0u}) {
    SCOPED_TRACE(length);
    ScopedTempDir temp;
    const auto path = temp.path() / ".qz.key";
    const std::string content(length, 'k');
    write_bytes(path, content);
    SecretBox box = box_in(temp.path());
    EXPECT_THAT(box.key(), HasError(fmt::format("key file is corrupted: expected 32 bytes, got {}", length)));
    EXPECT_EQ(read_text_file(path), content);
    write_bytes(path, std::string(32, 'k'));
    EXPECT_THAT(box.key(), IsOk());
  }
}

// A key file kept elsewhere and linked into the data folder is the key; the
// link and the file it names stay as they were.
TEST(SecretBoxKey, ALinkedKeyFileIsReadThroughTheLink) {
  ScopedTempDir temp;
  const auto kept = temp.path() / "kept.key";
  const std::string content(32, 'L');
  write_bytes(kept, content);
  const auto dir = temp.path() / "data";
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink(kept, dir / ".qz.key");
  SecretBox box = box_in(dir);
  auto key = box.key();
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(key_text(*key), content);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".qz.key"));
  EXPECT_EQ(read_text_file(kept), content);
}

// A link whose file does not exist yet (here a relative link to a second
// link) gets the key made where the chain ends; the links stay, and the next
// process reads the same key through them.
TEST(SecretBoxKey, ALinkToAMissingFileGetsTheKeyWhereItPoints) {
  ScopedTempDir temp;
  const auto dir = temp.path() / "data";
  const auto vault = temp.path() / "vault";
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(vault);
  std::filesystem::create_symlink("../vault/first", dir / ".qz.key");
  std::filesystem::create_symlink("second", vault / "first");
  SecretBox box = box_in(dir);
  auto key = box.key();
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(read_text_file(vault / "second"), key_text(*key));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".qz.key"));
  EXPECT_TRUE(std::filesystem::is_symlink(vault / "first"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(vault), {}), 2);
  SecretBox next = box_in(dir);
  auto read = next.key();
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(key_text(*read), key_text(*key));
}

TEST(SecretBoxKey, NoDataDirectoryAndUnreadableFile) {
  SecretBox none([] { return std::optional<std::filesystem::path>(); });
  EXPECT_THAT(none.key(), HasError("app data dir not found"));
  EXPECT_THAT(none.seal("x"), HasError("app data dir not found"));

  ScopedTempDir temp;
  std::filesystem::create_directory(temp.path() / ".qz.key");
  SecretBox box = box_in(temp.path());
  EXPECT_THAT(box.key(), HasError("io error: Is a directory (os error 21)"));
}

// The data folder comes from QUILLARBOR_APP_DATA_DIR; an empty value counts
// as unset and the default folder under the user's data folder is used.
TEST(SecretBoxKey, ResolvesTheDataDirectory) {
  ScopedTempDir temp;
  ScopedEnv xdg("XDG_DATA_HOME", temp.path().string());
  {
    ScopedEnv data("QUILLARBOR_APP_DATA_DIR", "");
    SecretBox box([] { return platform::resolve_app_paths().data; });
    ASSERT_THAT(box.key(), IsOk());
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "dev.quillarbor.myapp" / ".qz.key"));
  }
  ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (temp.path() / "override").string());
  SecretBox box([] { return platform::resolve_app_paths().data; });
  ASSERT_THAT(box.key(), IsOk());
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "override" / ".qz.key"));
}

// Threads of one box and two processes starting at once all end with the
// one key that the file holds.
// A temporary stamped before this process started is taken for one a killed
// write left. The file system stamps from a clock that runs up to a tick
// behind, so in the first tick after the start a fresh temporary is stamped
// before it too: let the coarse clock pass a reading taken now before the
// forked children write theirs.
void wait_for_the_file_clock_to_pass_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (;;) {
    timespec coarse{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    if (coarse.tv_sec > now.tv_sec || (coarse.tv_sec == now.tv_sec && coarse.tv_nsec > now.tv_nsec)) return;
    std::this_thread::yield();
  }
}

TEST(SecretBoxKey, RacingFirstUsesAgreeOnOneKey) {
  ScopedTempDir temp;
  wait_for_the_file_clock_to_pass_now();
  int start[2];
  int results[2];
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go = 0;
      ::close(start[1]);
      if (::read(start[0], &go, 1) != 1) ::_exit(2);
      SecretBox box = box_in(temp.path());
      auto key = box.key();
      if (!key.has_value()) ::_exit(3);
      ::_exit(::write(results[1], key->data(), key->size()) == 32 ? 0 : 4);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(results[1]);
  const char go[2] = {1, 1};
  ASSERT_EQ(::write(start[1], go, 2), 2);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string both(64, '\0');
  ASSERT_EQ(::read(results[0], both.data(), 64), 64);
  ::close(results[0]);
  const std::string file = read_text_file(temp.path() / ".qz.key");
  EXPECT_EQ(both.substr(0, 32), file);
  EXPECT_EQ(both.substr(32), file);

  ScopedTempDir threads_dir;
  SecretBox box = box_in(threads_dir.path());
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = key_text(*box.key()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& key : seen) EXPECT_EQ(key, read_text_file(threads_dir.path() / ".qz.key"));
}

TEST(SecretBox, SealsAndOpens) {
  ScopedTempDir temp;
  SecretBox box = box_in(temp.path());
  auto empty = box.seal("");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_THAT(box.open(*empty), qz::testing::HasValue(std::string()));

  auto sealed = box.seal_text("sk-ünïcode");
  ASSERT_THAT(sealed, IsOk());
  EXPECT_THAT(box.open_text(*sealed), qz::testing::HasValue(std::string("sk-ünïcode")));
  // A fresh nonce every time.
  EXPECT_NE(*box.seal_text("sk-ünïcode"), *sealed);
}

TEST(SecretBox, OpeningFailuresHaveTheirTexts) {
  ScopedTempDir temp;
  SecretBox box = box_in(temp.path());
  const std::string sealed = *box.seal("secret");
  std::string flipped = sealed;
  flipped[14] = static_cast<char>(flipped[14] ^ 1);
  const std::string not_utf8 = *box.seal("\xff\xfe");

  ScopedTempDir other_temp;
  SecretBox other = box_in(other_temp.path());

  EXPECT_THAT(box.open(flipped), HasError("decrypt failed (wrong key or corrupted data)"));
  EXPECT_THAT(other.open(sealed), HasError("decrypt failed (wrong key or corrupted data)"));
  EXPECT_THAT(box.open(std::string(27, 'x')), HasError("ciphertext is too short: got 27 bytes, need at least 28"));
  EXPECT_THAT(box.open_text("not base64!"), HasError("base64 decode failed"));
  EXPECT_THAT(box.open_text(base64_encode(std::string(27, 'x'))),
              HasError("ciphertext is too short: got 27 bytes, need at least 28"));
  EXPECT_THAT(box.open_text(base64_encode(not_utf8)), HasError("utf8 decode failed"));
  EXPECT_THAT(box.open(not_utf8), qz::testing::HasValue(std::string("\xff\xfe")));
}

}  // namespace
}  // namespace qz::storage
