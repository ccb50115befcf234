/*
 * Runs the documentation scan over real files in a temporary folder and compares the document
 * paths and warnings it returns. The fixture writes a tree below its own root, so a test builds
 * its files first, scans, and may then change the files and scan again. The cache of parsed
 * documents is also tested by itself, with made-up file stamps and times in place of files. The
 * last test goes through the callable that feeds the prompt context and checks the fields added to
 * each document there.
 */
#include "documentation/tree_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "documentation/scan_cache.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::documentation {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The title goes into both the front matter and the heading, so two titles of equal length give
// files of equal size. The rescan test depends on that.
std::string document_text(const std::string& id, const std::string& title = "T") {
  return "---\nschema_version: 1\nid: " + id + "\ntitle: " + title +
         "\ncategory: coding\ncreated_at: 2024-05-01T10:00:00Z\nupdated_at: 2024-05-01T10:00:00Z\n---\n\n# " +
         title + "\n";
}

class TreeScanTest : public ::testing::Test {
 protected:
  // The root lies two folders below the temporary directory, which leaves room beside it for files
  // that are outside the scanned tree.
  fs::path root() const { return temp.path() / "docs" / "documentation"; }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root() / relative).parent_path());
    // Binary mode writes the bytes as given. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before a scan reads it.
    std::ofstream(root() / relative, std::ios::binary) << text;
  }
  // Keeps the order of the scan result, so callers can check the ordering as well as the set of
  // documents.
  std::vector<std::string> paths(const DocumentationScanResult& result) {
    std::vector<std::string> out;
    for (const auto& d : result.documents) out.push_back(d.relative_path);
    return out;
  }
  qz::testing::ScopedTempDir temp;
};

// What the walk skips silently, what it warns about, and the order of the
// documents it returns.
TEST_F(TreeScanTest, SkipsWarnsAndOrdersAsTheLayoutRequires) {
  // Nothing has been written yet, so the root folder does not exist; the scan answers with an
  // empty result and no error.
  EXPECT_TRUE(scan_documentation_tree(root()).value().documents.empty());
  write("coding/a.md", document_text("a"));
  // Pins the order of the paths as plain text: '.' (0x2E) sorts before '/' (0x2F), so coding/a.md
  // precedes coding/a/z.md. Comparing folder by folder would put the folder a first.
  write("coding/a/z.md", document_text("z"));
  write("coding/readme.md", document_text("r"));
  // Only the upper-case name is skipped; readme.md is read as an ordinary document. The two files
  // need a file system that tells case apart, or the second write would replace the first.
  write("coding/README.md", "not a document");
  write("coding/docu.json", "{}");
  write("coding/.draft.tmp", "x");
  write("coding/.coding-notes.md.tmp", "x");
  // The extension is compared with its case, so .MD is passed over in silence just like .txt.
  write("coding/notes.MD", "x");
  write("coding/notes.txt", "x");
  write("coding/.md", "x");
  write("top.md", document_text("top"));
  write("coding/broken.md", "no front matter");
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so reading fails before there is any front
  // matter to look for.
  write("coding/latin.md", "\xff\xfe");
  write("operations/dup1.md", document_text("same"));
  write("operations/dup2.md", document_text("same"));
  write("operations/dup3.md", document_text("same"));
  fs::create_directories(temp.path() / "elsewhere");
  std::ofstream(temp.path() / "elsewhere" / "hidden.md") << document_text("hidden");
  // The link leads to a folder holding a well-formed document. If the walk followed links,
  // hidden.md would show up among the paths below.
  fs::create_directory_symlink(temp.path() / "elsewhere", root() / "coding" / "linked");

  auto scanned = scan_documentation_tree(root());
  ASSERT_TRUE(scanned.has_value()) << scanned.error().message();
  EXPECT_THAT(paths(*scanned), ElementsAre("coding/a.md", "coding/a/z.md", "coding/readme.md"));
  auto& w = scanned->warnings;
  // Looks for a warning by its whole text and leaves its position open, because warnings can
  // follow the order in which the file system lists a folder.
  const auto has = [&](const std::string& text) { return std::find(w.begin(), w.end(), text) != w.end(); };
  EXPECT_TRUE(has((root() / "coding" / "linked").string() + " is a symlink and was ignored"));
  EXPECT_TRUE(has("invalid documentation path: document path must be inside a category or archive directory"));
  EXPECT_TRUE(has("coding/broken.md: invalid documentation document: coding/broken.md is missing YAML frontmatter"));
  EXPECT_TRUE(has("coding/latin.md could not be read: stream did not contain valid UTF-8"));
  EXPECT_TRUE(has("operations/dup2.md has duplicate document id same; every copy with that id was excluded"));
  EXPECT_TRUE(has("operations/dup3.md has duplicate document id same; every copy with that id was excluded"));
  // One warning each for the link, top.md, broken.md and latin.md, and two for the duplicates,
  // make six. dup1.md is excluded as well but gets no warning of its own, and a warning about a
  // silently skipped file would make seven.
  EXPECT_EQ(w.size(), 6U) << ::testing::PrintToString(w);
}

// Level 16 is read, level 17 is reported and left unread.
TEST_F(TreeScanTest, ReadsSixteenLevelsDeep) {
  std::string deep = "coding";
  // coding is level 1 and the loop adds fifteen folders, so in.md sits in level 16 and the extra
  // /d below makes level 17.
  for (int level = 2; level <= 16; ++level) deep += "/d";
  write(deep + "/in.md", document_text("in"));
  write(deep + "/d/out.md", document_text("out"));
  auto scanned = scan_documentation_tree(root());
  ASSERT_TRUE(scanned.has_value());
  EXPECT_THAT(paths(*scanned), ElementsAre(deep + "/in.md"));
  // The warning names the folder that was not entered, with its full path, and says nothing about
  // the file inside it.
  EXPECT_THAT(scanned->warnings, ElementsAre((root() / deep / "d").string() + " exceeded the maximum documentation depth"));
}

// Exactly 10,000 documents carry the limit warning; the 10,001st is not read.
TEST_F(TreeScanTest, StopsAtTheDocumentLimit) {
  // The loop includes 10000 and so writes 10,001 files. Each id is different, otherwise the
  // duplicate rule would remove documents and blur the count.
  for (int i = 0; i <= 10000; ++i) write("coding/" + std::to_string(100000 + i) + ".md", document_text("d" + std::to_string(i)));
  auto scanned = scan_documentation_tree(root());
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->documents.size(), 10000U);
  EXPECT_THAT(scanned->warnings, ElementsAre("documentation scan stopped at the 10000-document safety limit"));
}

// Once a folder below has filled the candidate list, its parent stops at
// its next file, whatever that file's extension: the links listed after that
// file are not looked at. The listing order is the file system's, so what
// is expected is worked out from the order the folder lists in.
TEST_F(TreeScanTest, AFullCandidateListStopsTheParentAtItsNextFile) {
  // Exactly 10,000 files fill the candidate list to its limit inside this one folder, so any stop
  // seen afterwards happens in the parent.
  for (int i = 0; i < 10000; ++i) {
    write("coding/full/" + std::to_string(100000 + i) + ".md", document_text("d" + std::to_string(i)));
  }
  fs::create_directories(temp.path() / "elsewhere");
  // Many notes and links are mixed so that, in whatever order the folder lists, some are likely to
  // fall on either side of the full folder.
  for (int i = 0; i < 40; ++i) {
    write("coding/note" + std::to_string(i) + ".txt", "x");
    fs::create_directory_symlink(temp.path() / "elsewhere", root() / "coding" / ("link" + std::to_string(i)));
  }
  std::vector<std::string> expected;
  bool full_seen = false;
  // Replays the walk. For the listing link3, note1, full, link7, note2, link9, the note before
  // full does not stop it, link3 and link7 are expected as warnings, and note2 ends the loop
  // before link9. Nothing may change the folder between this loop and the scan, or the two
  // listings could differ.
  for (const auto& entry : fs::directory_iterator(root() / "coding")) {
    const std::string name = entry.path().filename().string();
    if (name == "full") {
      full_seen = true;
    } else if (name.starts_with("note") && full_seen) {
      break;
    } else if (name.starts_with("link")) {
      expected.push_back((root() / "coding" / name).string() + " is a symlink and was ignored");
    }
  }
  auto scanned = scan_documentation_tree(root());
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->documents.size(), 10000U);
  // The limit warning comes after the link warnings, and the comparison below checks the order
  // too.
  expected.push_back("documentation scan stopped at the 10000-document safety limit");
  EXPECT_EQ(scanned->warnings, expected);
}

// A later scan sees every change since the earlier one: an edit in place
// that keeps the size, a rename and a removal.
TEST_F(TreeScanTest, ARescanSeesEditsRenamesAndRemovals) {
  write("coding/a.md", document_text("a", "Aa"));
  write("coding/b.md", document_text("b"));
  write("coding/c.md", document_text("c"));
  ASSERT_EQ(scan_documentation_tree(root()).value().documents.size(), 3U);
  {
    // Opening for both input and output does not truncate, so the text is overwritten inside the
    // same file. "Aa" and "Bb" have the same length, which leaves the size unchanged; the closing
    // brace then flushes the stream before the next scan.
    std::ofstream in_place(root() / "coding" / "a.md", std::ios::binary | std::ios::in | std::ios::out);
    in_place << document_text("a", "Bb");
  }
  fs::rename(root() / "coding" / "b.md", root() / "coding" / "b2.md");
  fs::remove(root() / "coding" / "c.md");
  auto scanned = scan_documentation_tree(root());
  ASSERT_TRUE(scanned.has_value());
  EXPECT_THAT(paths(*scanned), ElementsAre("coding/a.md", "coding/b2.md"));
  // The new title proves that the file was read again and that the document from the first scan
  // was not reused.
  EXPECT_EQ(scanned->documents[0].title, "Bb");
}

// A parsed document is kept only once its file has been quiet for two
// seconds, and served only while the file keeps its identity.
TEST(ScanCache, ServesOnlyQuietUnchangedFiles) {
  const std::string root = "/cache-test-root";
  DocumentationDocument parsed;
  parsed.id = "doc_1";
  parsed.content = "body";
  const auto document = std::make_shared<const DocumentationDocument>(parsed);
  // The stamp holds whole seconds, so rounding shifts the gap by less than one second. An offset
  // of 1 therefore stays below the two-second limit and an offset of 3 stays above it.
  const auto changed = std::chrono::system_clock::now() - std::chrono::seconds(10);
  qz::fs::FileStamp identity{.device = 1,
                             .inode = 2,
                             .size = 3,
                             .modified = {.nanoseconds = 4},
                             .changed = {.seconds = std::chrono::system_clock::to_time_t(changed)}};
  remember_document(root, "coding/a.md", identity, document, changed + std::chrono::seconds(1));
  EXPECT_EQ(cached_document(root, "coding/a.md", identity), nullptr);

  remember_document(root, "coding/a.md", identity, document, changed + std::chrono::seconds(3));
  // A missing entry is a null pointer, so this has to stop the test before the next line
  // dereferences it.
  ASSERT_NE(cached_document(root, "coding/a.md", identity), nullptr);
  EXPECT_EQ(cached_document(root, "coding/a.md", identity)->id, "doc_1");
  EXPECT_EQ(cached_document(root, "coding/b.md", identity), nullptr);
  // The path, size and times are the same and only the inode differs, as when another file is
  // moved into place. That alone must make the lookup miss.
  qz::fs::FileStamp replaced = identity;
  replaced.inode = 9;
  EXPECT_EQ(cached_document(root, "coding/a.md", replaced), nullptr);

  // An empty set of scanned paths means that no file remains under this root, so the entry is
  // dropped even though its stamp still matches.
  keep_only_scanned(root, {});
  EXPECT_EQ(cached_document(root, "coding/a.md", identity), nullptr);
}

// The scan the prompt context reads carries category, revision and status.
TEST_F(TreeScanTest, FeedsThePromptContextScan) {
  write("coding/a.md", document_text("a", "Deploying"));
  auto catalogued = documentation_scan()(documentation::DocumentationRoot{temp.path(), root()});
  ASSERT_TRUE(catalogued.has_value());
  ASSERT_EQ(catalogued->size(), 1U);
  EXPECT_EQ((*catalogued)[0].category, "coding");
  EXPECT_EQ((*catalogued)[0].document.title, "Deploying");
  EXPECT_EQ((*catalogued)[0].revision.size(), 64U);
  EXPECT_FALSE((*catalogued)[0].archived);
}

}  // namespace
}  // namespace qz::documentation
