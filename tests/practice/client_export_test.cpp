// A client's folder exported as a ZIP archive, read back with our reader
// and checked by an outside one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "practice/client_export.hpp"
#include "practice/docx_package.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Builds small client trees in a temporary folder, exports them to ZIP archives and compares the
// entry names that come back with the names that should survive. write sets up the input files,
// and sorted_entries reads an archive through read_docx_parts and sorts the names, so the order in
// which the export walks the disk does not matter. The unzip program then has to accept the same
// archive.
std::vector<std::string> sorted_entries(const std::filesystem::path& archive) {
  const auto parts = read_docx_parts(archive).value();
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Creates the parent folders first, because an ofstream does not create them and would fail
// silently.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ClientExport, LeavesOutTheStudiosOwnEntriesAtEveryDepth) {
  qz::testing::ScopedTempDir temp;
  const auto client = temp.path() / "Alfa";
  write(client / "Offer.docx", "offer");
  write(client / "client.json", "{}");
  write(client / "cases/2024-118/case.json", "{}");
  write(client / "cases/2024-118/client.json", "{}");
  write(client / ".history/Offer/1-x.docx", "old");
  write(client / ".git/HEAD", "ref");
  write(client / ".notes", "n");
  write(client / "_templates/t.docx", "t");
  write(client / "QUILLARBOR/fiche.json", "f");
  // Differs from the left-out _templates by one capital letter, so the name match must be
  // case-sensitive. The two names need a case-sensitive file system to be separate folders.
  write(client / "_Templates/kept.txt", "k");
  std::filesystem::create_directories(client / "empty");
  // A link back up the tree is not followed.
  std::filesystem::create_directory_symlink(client, client / "cases/loop");

  const auto dest = temp.path() / "exports/new/alfa.zip";
  write(dest, "an older file is replaced");
  auto exported = export_client_zip(temp.path().string(), "Alfa", dest.string());
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(*exported, dest.string());
  // Byte order puts capitals before the underscore and lowercase last. The empty folder leaves no
  // entry.
  EXPECT_EQ(sorted_entries(dest), (std::vector<std::string>{"Offer.docx", "_Templates/kept.txt", "cases/2024-118/case.json"}));
  EXPECT_EQ(std::system(("unzip -tq '" + dest.string() + "' >/dev/null").c_str()), 0);

  // Only left-out names: a valid archive with no entries.
  const auto bare = temp.path() / "Bare";
  write(bare / "client.json", "{}");
  const auto empty = temp.path() / "bare.zip";
  ASSERT_TRUE(export_client_zip(temp.path().string(), "Bare", empty.string()).has_value());
  EXPECT_TRUE(sorted_entries(empty).empty());

  EXPECT_EQ(export_client_zip(temp.path().string(), "Nobody", empty.string()).error(), "Client folder was not found.");
}

}  // namespace
}  // namespace qz::practice
