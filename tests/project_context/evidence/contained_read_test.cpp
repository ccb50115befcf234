/*
 * Checks the two gates a path passes on its way to evidence: opening a file under a root with a
 * size limit, and bringing a path's text into one relative form. The first works on real files,
 * links and a FIFO in temporary folders, the second on strings alone.
 */
#include "project_context/evidence/contained_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "project_context/evidence/evidence_items.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using qz::testing::ScopedTempDir;

// A FIFO, a folder and a link out of the workspace are refused without
// blocking; a link, even an absolute one, that stays inside is read.
TEST(ContainedReadTest, OnlyRegularFilesInsideTheRoot) {
  ScopedTempDir outside;
  ScopedTempDir workspace;
  const auto root = workspace.path();
  std::ofstream(outside.path() / "secret.env") << "TOKEN=1\n";
  std::ofstream(root / "Makefile") << "all:\n\techo hi\n";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_symlink(root / "Makefile", root / "sub" / "linked");  // absolute, inside
  std::filesystem::create_symlink(outside.path() / "secret.env", root / ".env.example");
  ASSERT_EQ(::mkfifo((root / "package.json").c_str(), 0600), 0);

  struct Case {
    const char* name;
    // Empty means the read must succeed; both such names lead to the same Makefile, hence the one
    // expected content below.
    std::optional<ContainedReadFailure> failure;
  };
  for (const auto& c :
       {Case{"Makefile", std::nullopt}, Case{"sub/linked", std::nullopt},
        Case{".env.example", ContainedReadFailure::kOutsideRoot},
        Case{"package.json", ContainedReadFailure::kNotRegular}, Case{"sub", ContainedReadFailure::kNotRegular},
        Case{"missing", ContainedReadFailure::kMissing}}) {
    SCOPED_TRACE(c.name);
    const auto read = read_contained_file(root, c.name, 1024);
    if (c.failure) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *c.failure);
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->bytes, "all:\n\techo hi\n");
    }
  }
  // The limit cuts the bytes but not the reported size: 3 of 14 bytes are returned, and the
  // fingerprint carries the full 14.
  const auto cut = read_contained_file(root, "Makefile", 3);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->bytes, "all");
  EXPECT_EQ(cut->size, 14U);
  EXPECT_TRUE(fingerprint_contained_file(*cut).starts_with("meta:14:"));
}

TEST(ContainedReadTest, EvidencePathForms) {
  // Blanks are trimmed before the check for an absolute path, so "  /abs" is refused too. ".." is
  // refused even where it would stay inside, as in "a/../b", and so are a home path, a drive
  // letter and empty text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"src\\main.rs", "src/main.rs"},
      {"./a//b/./c.rs", "a/b/c.rs"},
      {"  x.rs ", "x.rs"},
      {"/home/u/p/src/a.rs", std::nullopt},
      {"~/p/a.rs", std::nullopt},
      {"  /abs", std::nullopt},
      {"a/../b", std::nullopt},
      {"C:\\ws\\a.rs", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_evidence_path(text), expected);
  }
}

}  // namespace
}  // namespace qz::project_context
