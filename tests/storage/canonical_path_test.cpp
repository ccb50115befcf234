#include "storage/canonical_path.hpp"

#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::TempDir;

// Spellings of one existing folder (trailing slash, "." and ".." parts, a
// relative path, a link) give one key: the folder's real path, with its case
// kept (Linux paths are case-sensitive).
TEST(CanonicalizeDisplayPath, SpellingsOfOneFolderGiveOneKey) {
  TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(root / "Project" / "sub");
  std::filesystem::create_directory_symlink(root / "Project", root / "link");
  const std::string expected = (root / "Project").string();
  const std::string spellings[] = {
      expected,
      expected + "/",
      (root / "Project" / "sub" / "..").string(),
      (root / "." / "Project").string(),
      (root / "link").string(),
      (root / "link" / "sub" / "..").string(),
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto key = canonicalize_display_path(spelling);
    ASSERT_TRUE(key.has_value()) << key.error().display();
    EXPECT_EQ(*key, expected);
  }
  auto lower = canonicalize_display_path((root / "project").string());
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().os_code(), ENOENT);

  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  auto relative = canonicalize_display_path("Project/sub/..");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*relative, expected);

  auto top = canonicalize_display_path("/");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, "/");
}

// A path that does not exist, or cannot name a file, has no key.
TEST(CanonicalizeDisplayPath, UnresolvablePathsReturnTheOsError) {
  TempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir.path() / "missing").string(), ENOENT},
      {"", ENOENT},
      {std::string("/tmp\0x", 6), EINVAL},
  };
  for (const auto& test : cases) {
    auto key = canonicalize_display_path(test.path);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().os_code(), test.error);
  }
  auto missing = canonicalize_display_path((dir.path() / "missing").string());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

// A folder name that is not valid UTF-8 still gets a key, as text.
TEST(CanonicalizeDisplayPath, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(root / "a\xff" "b\xc3");
  auto key = canonicalize_display_path((root / "a\xff" "b\xc3").string());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, root.string() + "/a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qz::storage
