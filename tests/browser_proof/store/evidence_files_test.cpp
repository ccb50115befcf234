// Reading single files of a project's browser-proof store: references that
// try to leave the evidence folder, image types, the screenshot fallback,
// links planted inside the store, the size cap, the newest report and the
// install logs.

#include "browser_proof/store/evidence_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "browser_proof/store/store_paths.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::browser_proof {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::write_text_file;

// Checks how single files of a browser-proof store are read back as text, as a data URL or as an
// error message. The fixture builds one run folder holding good files plus links that lead out of
// the store, and the table tests push references through the image, artifact and install-log
// readers. Results are flattened to one string, so a success and a refusal are compared in the
// same way. Separate tests cover the size cap and the choice of the newest report by modification
// time.
constexpr const char* kMissing = "No such file or directory (os error 2)";

class EvidenceFilesTest : public ::testing::Test {
 protected:
  // The plain files are written before the links because a symlink can only be made in a folder
  // that exists. Both link targets exist too, so a refusal comes from where the link leads and not
  // from a missing file.
  void SetUp() override {
    write_text_file(run() / "shots" / "a.PNG", "ab");
    write_text_file(run() / "screenshots" / "home.png", "abc");
    write_text_file(run() / "notes.txt", "step one\n");
    // The lone byte 0xE9 begins a multi-byte UTF-8 sequence that never continues, which makes this
    // file invalid as UTF-8 text.
    write_text_file(run() / "latin1.txt", "caf\xe9");
    // This folder lies inside the project but outside the store, so being within the project is
    // not enough for a file to be readable.
    write_text_file(project_.path() / "outside" / "secret.png", "secret");
    stdfs::create_symlink(project_.path() / "outside" / "secret.png", run() / "leak.png");
    stdfs::create_symlink(project_.path() / "outside", run() / "linked");
  }

  [[nodiscard]] std::string project() const { return project_.path().string(); }
  [[nodiscard]] stdfs::path store() const { return browser_proof_store(project()); }
  [[nodiscard]] stdfs::path run() const { return store() / "evidence" / "r1"; }

  // Errors gain an "error: " prefix, which lets one expected string in a table stand for either
  // outcome.
  static std::string answer(const Result<std::string, std::string>& result) {
    return result.has_value() ? *result : "error: " + result.error();
  }

  qz::testing::ScopedTempDir project_;
};

// The screenshot fallback keeps only the file name: "x/home.png" has no folder x, yet answers with
// screenshots/home.png, whose bytes "abc" encode to "YWJj". It stays within the named run, so r2
// finds nothing. "a.svg" does not exist either, but is refused for its type, so the type is
// checked before the file is opened.
TEST_F(EvidenceFilesTest, ImageReferencesTypesAndFallback) {
  const struct {
    const char* run_id;
    const char* rel_path;
    std::string answer;
  } cases[] = {
      {"r1", "shots/../../x.png", "error: Refusing to read 'shots/../../x.png': path escapes the evidence directory"},
      {"r1", "C:\\x.png", "error: Refusing to read 'C:\\x.png': path escapes the evidence directory"},
      {"r1", "\\x.png", "error: Refusing to read '\\x.png': path escapes the evidence directory"},
      {"r1", "/etc/x.png", "error: Refusing to read '/etc/x.png': path escapes the evidence directory"},
      {"r1", "a.svg", "error: Refusing to read 'a.svg': not a supported image"},
      {"r1", "shots/a", "error: Refusing to read 'shots/a': not a supported image"},
      // Padded Base64 of "ab", typed by the lower-cased extension.
      {"r1", "./shots/a.PNG", "data:image/png;base64,YWI="},
      {"r1", "shots\\a.PNG", "data:image/png;base64,YWI="},
      {"r1", "home.png", "data:image/png;base64,YWJj"},
      {"r1", "x/home.png", "data:image/png;base64,YWJj"},
      {"r1", "gone.jpeg", std::string("error: Failed to read evidence image 'gone.jpeg': ") + kMissing},
      {"r2", "home.png", std::string("error: Failed to read evidence image 'home.png': ") + kMissing},
      {"r1", "leak.png", "error: Refusing to read 'leak.png': resolves outside the evidence directory"},
      {"r1", "linked/secret.png", "error: Refusing to read 'linked/secret.png': resolves outside the evidence directory"},
      {"..", "home.png", "error: Invalid Browser Proof id '..'."},
      {"a/b", "home.png", "error: Invalid Browser Proof id 'a/b'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.run_id) + " " + c.rel_path);
    EXPECT_EQ(answer(read_evidence_image(project(), c.run_id, c.rel_path)), c.answer);
  }
}

// Artifacts are not limited by extension: a.PNG reads as text because its bytes are valid UTF-8.
// "../r1/notes.txt" would lead back to an existing file of the same run and is still refused, so
// the reference itself is judged, not only the place it ends at.
TEST_F(EvidenceFilesTest, ArtifactsAreUtf8TextBeneathTheRunFolder) {
  const struct {
    const char* rel_path;
    std::string answer;
  } cases[] = {
      {"notes.txt", "step one\n"},
      {"shots/a.PNG", "ab"},
      {"../r1/notes.txt", "error: Refusing to read '../r1/notes.txt': path escapes the evidence directory"},
      {"linked/secret.png", "error: Refusing to read 'linked/secret.png': resolves outside the evidence directory"},
      {"latin1.txt", "error: Failed to read evidence artifact 'latin1.txt': stream did not contain valid UTF-8"},
      // No screenshot fallback for artifacts.
      {"home.png", std::string("error: Failed to read evidence artifact 'home.png': ") + kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel_path);
    EXPECT_EQ(answer(read_evidence_artifact(project(), "r1", c.rel_path)), c.answer);
  }
}

TEST_F(EvidenceFilesTest, EvidenceFilesPastTheCapAreRefused) {
  write_text_file(run() / "big.png");
  write_text_file(run() / "big.log");
  // Resizing extends the empty file to one byte past the cap without writing that much content
  // from the test.
  stdfs::resize_file(run() / "big.png", kMaxEvidenceFileBytes + 1);
  stdfs::resize_file(run() / "big.log", kMaxEvidenceFileBytes + 1);
  EXPECT_EQ(answer(read_evidence_image(project(), "r1", "big.png")),
            "error: Refusing to read 'big.png': larger than 64 MiB");
  EXPECT_EQ(answer(read_evidence_artifact(project(), "r1", "big.log")),
            "error: Refusing to read 'big.log': larger than 64 MiB");
  // The cap is inclusive: a file of exactly kMaxEvidenceFileBytes is still read. Only success is
  // checked, since the encoded text would be huge.
  stdfs::resize_file(run() / "big.png", kMaxEvidenceFileBytes);
  EXPECT_TRUE(read_evidence_image(project(), "r1", "big.png").has_value());
}

// Sets access and modification time alike, to whole seconds. The ASSERT leaves only this helper
// when it fails; the calling test is marked failed but runs on.
void set_mtime(const stdfs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(EvidenceFilesTest, LatestReportIsTheNewestReportOfARunFolder) {
  EXPECT_EQ(find_latest_report_run_id(project_.path().string() + "/nowhere"), std::nullopt);
  // SetUp has already filled the evidence folder, so it is emptied to test a store that has the
  // folder but no runs.
  stdfs::remove_all(store() / "evidence");
  stdfs::create_directories(store() / "evidence");
  EXPECT_EQ(find_latest_report_run_id(project()), std::nullopt);

  write_text_file(store() / "evidence" / "old" / "report.json", "{}");
  write_text_file(store() / "evidence" / "new" / "report.json", "{}");
  // This run folder has no report.json, and loose.json below sits in no run folder. Both files
  // carry the current time, far later than the times set below, so counting either would change
  // the answer.
  write_text_file(store() / "evidence" / "newest-without-report" / "journeys" / "1.json", "[]");
  write_text_file(store() / "evidence" / "loose.json", "{}");
  stdfs::create_directory_symlink(store() / "evidence" / "new", store() / "evidence" / "linked");
  // Fixed times replace those of the writes, which could be too close together to order the
  // reports.
  set_mtime(store() / "evidence" / "old" / "report.json", 1'000);
  set_mtime(store() / "evidence" / "new" / "report.json", 2'000);
  // The link follows to the same report: not strictly later, so the run
  // listed first keeps it; either name is the newest report.
  const auto latest = find_latest_report_run_id(project());
  ASSERT_TRUE(latest.has_value());
  EXPECT_TRUE(*latest == "new" || *latest == "linked") << *latest;
  // At 3,000 seconds the old report passes the 2,000 shared by "new" and "linked", so the answer
  // is now a single name.
  set_mtime(store() / "evidence" / "old" / "report.json", 3'000);
  EXPECT_EQ(find_latest_report_run_id(project()), "old");
}

TEST_F(EvidenceFilesTest, InstallLogsAreLogFilesBeneathTheRuntimeFolder) {
  const stdfs::path logs = store() / "runtime" / "install-logs";
  // The whole log folder is missing at this point, which gives a message about "logs"; a missing
  // file in an existing folder, as with gone.log below, says "log".
  EXPECT_EQ(answer(read_install_log(project(), "setup.log")),
            std::string("error: Failed to read Playwright install logs: ") + kMissing);
  write_text_file(logs / "setup.log", "installed\n");
  write_text_file(logs / "sub" / "setup.log", "nested\n");
  // The link's own name ends in .log, so it passes the name check and is caught only when its
  // target is resolved.
  stdfs::create_symlink(project_.path() / "outside" / "secret.png", logs / "leak.log");
  // The .log ending is matched by case, unlike image extensions: "setup.LOG" is an invalid id even
  // though setup.log exists. Subfolders are allowed, while parent steps and absolute paths are
  // not.
  const struct {
    const char* log_id;
    std::string answer;
  } cases[] = {
      {"setup.log", "installed\n"},
      {"sub/setup.log", "nested\n"},
      {"setup.LOG", "error: Invalid Playwright install log id."},
      {"log", "error: Invalid Playwright install log id."},
      {"../setup.log", "error: Invalid Playwright install log id."},
      {"/tmp/setup.log", "error: Invalid Playwright install log id."},
      {"gone.log", std::string("error: Failed to read Playwright install log: ") + kMissing},
      {"leak.log", "error: Install log path escapes the Browser Proof runtime directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_id);
    EXPECT_EQ(answer(read_install_log(project(), c.log_id)), c.answer);
  }
}

}  // namespace
}  // namespace qz::browser_proof
