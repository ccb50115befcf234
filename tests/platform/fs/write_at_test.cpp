#include "platform/fs/write_at.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::fs {
namespace {

using qz::testing::HasValue;
using qz::testing::IsOk;

mode_t entry_mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode;
}

// Replacing a file by name inside an open folder keeps the mode the caller
// asks for, replaces a planted link instead of writing through it, and leaves
// no temporary behind.
TEST(WriteFileAtomicallyAt, KeepsTheModeAndReplacesALink) {
  qz::testing::ScopedTempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  ASSERT_THAT(write_file_atomically_at(folder.get(), "script.sh", "#!/bin/sh\n", 0755), IsOk());
  EXPECT_EQ(entry_mode(dir.path() / "script.sh") & 07777, 0755U);

  const auto victim = dir.path() / "victim";
  ASSERT_THAT(write_file_atomically_at(folder.get(), "victim", "keep", std::nullopt), IsOk());
  ASSERT_EQ(::symlink(victim.c_str(), (dir.path() / "link").c_str()), 0);
  ASSERT_THAT(write_file_atomically_at(folder.get(), "link", "new", 0644), IsOk());
  EXPECT_THAT(read_file(victim), HasValue(std::string("keep")));
  EXPECT_TRUE(S_ISREG(entry_mode(dir.path() / "link")));
  EXPECT_THAT(read_file(dir.path() / "link"), HasValue(std::string("new")));

  ASSERT_THAT(remove_file_at(folder.get(), "link"), IsOk());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "link"));
  EXPECT_EQ(remove_file_at(folder.get(), "link").error().os_code(), ENOENT);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // script.sh and victim
}

// A named temporary is the prefix and fresh letters or digits; when every
// name is taken the draws run out and the call fails without touching the
// target.
TEST(WriteFileAtomicallyAt, NamedTemporariesDrawAgainOnACollisionAndGiveUp) {
  qz::testing::ScopedTempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (char c : alphabet) ASSERT_THAT(write_file_atomically_at(folder.get(), ".t." + std::string(1, c), "", 0600), IsOk());
  const TemporaryNaming one_letter{".t.", 1, 4096};
  auto refused = write_file_atomically_at(folder.get(), "target", "x", std::nullopt, one_letter);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code(), EEXIST);
  EXPECT_EQ(refused.error().step, "cannot create");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));

  std::filesystem::remove(dir.path() / ".t.q");
  ASSERT_THAT(write_file_atomically_at(folder.get(), "target", "x", std::nullopt, one_letter), IsOk());
  EXPECT_THAT(read_file(dir.path() / "target"), HasValue(std::string("x")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".t.q"));  // it was the temporary, renamed away
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Publishing without replacing refuses whatever already holds the name, a
// dangling link included, leaves it as it was and removes the temporary.
TEST(PublishTemporaryAt, CreateRefusesAnExistingTargetAndLeavesNoTemporary) {
  qz::testing::ScopedTempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  ASSERT_THAT(write_file_atomically_at(folder.get(), "taken", "theirs", std::nullopt), IsOk());
  ASSERT_EQ(::symlink((dir.path() / "nowhere").c_str(), (dir.path() / "dangling").c_str()), 0);
  const auto create = [&](const std::string& target) -> Result<void, FileError> {
    QZ_TRY(TemporaryAt temporary, create_temporary_at(folder.get(), target, NewFileMode{}));
    QZ_TRY_VOID(fill_temporary_at(folder.get(), temporary, "mine"));
    return publish_temporary_at(folder.get(), std::move(temporary), Publish::kCreate);
  };
  for (const std::string target : {"taken", "dangling"}) {
    SCOPED_TRACE(target);
    auto refused = create(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().os_code(), EEXIST);
    EXPECT_EQ(refused.error().path, target);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "taken"}));
  }
  EXPECT_THAT(read_file(dir.path() / "taken"), HasValue(std::string("theirs")));
  EXPECT_TRUE(S_ISLNK(entry_mode(dir.path() / "dangling")));

  ASSERT_THAT(create("fresh"), IsOk());
  EXPECT_THAT(read_file(dir.path() / "fresh"), HasValue(std::string("mine")));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "fresh", "taken"}));
}

// Hex naming draws only 0-9 and a-f between the prefix and the suffix: with
// one character the sixteen names are all there are, and the one left free
// is found.
TEST(CreateTemporaryAt, HexNamesCarryTheSuffixAndDrawOnlyHexDigits) {
  qz::testing::ScopedTempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const TemporaryNaming long_hex{".doc.md.", 32, 8, TemporaryAlphabet::kLowercaseHex, ".tmp"};
  auto drawn = create_temporary_at(folder.get(), "doc.md", NewFileMode{}, long_hex);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_TRUE(std::regex_match(drawn->name, std::regex(R"(\.doc\.md\.[0-9a-f]{32}\.tmp)"))) << drawn->name;
  discard_temporary_at(folder.get(), *drawn);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});

  for (const char c : std::string_view("0123456789abcdef")) {
    ASSERT_THAT(write_file_atomically_at(folder.get(), fmt::format(".t.{}.tmp", c), "", 0600), IsOk());
  }
  const TemporaryNaming one_hex{".t.", 1, 4096, TemporaryAlphabet::kLowercaseHex, ".tmp"};
  auto refused = create_temporary_at(folder.get(), "target", NewFileMode{}, one_hex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code(), EEXIST);
  EXPECT_EQ(refused.error().step, "cannot create");

  std::filesystem::remove(dir.path() / ".t.7.tmp");
  auto found = create_temporary_at(folder.get(), "target", NewFileMode{}, one_hex);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, ".t.7.tmp");
}

}  // namespace
}  // namespace qz::fs
