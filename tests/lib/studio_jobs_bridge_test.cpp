// The studio's court watch through the shell bridge, against a loopback
// stand-in of the portal's search service: a baseline, then a change that
// reaches the inbox and the event stream; an unreachable portal leaves the
// case as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "fakes/fake_court_portal.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/jobs/job_scheduler.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib::studio_jobs_bridge_test {
namespace {

// Runs the court watch jobs through the bridge against a fake portal and checks what they leave
// behind. The set-up makes a cabinet with one client and one case; a test then stores the portal's
// address in the cabinet, decides what the portal answers and starts a run. The reply carries just
// counts of changes and errors per job, so the tests also read the case file, the client's fiche,
// the job log, the inbox or the event stream. The address has to be stored before the run that
// should use it.
class StudioJobsBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The job state and the paths are registered before the first command. The ASSERT checks stop
  // the test body from running when the cabinet, client or case could not be made.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    app_.state().manage(std::make_shared<practice::StudioJobsState>());
    // A backup records its staging folder in the data folder, as in the core.
    auto paths = std::make_shared<platform::AppPaths>();
    paths->data = temp_.path() / "data";
    app_.state().manage(paths);
    parent_ = temp_.path().string();
    root_ = parent_ + "/Cabinet";
    ASSERT_EQ(call("studio_create_cabinet", R"({"parentPath":")" + parent_ + R"(","name":"Cabinet","practiceLocale":"ro-RO"})")
                  .status,
              200);
    at_root_ = R"({"cabinetRoot":")" + root_ + "\"";
    ASSERT_EQ(call("studio_create_client", at_root_ + R"(,"name":"Alfa"})").status, 200);
    // The number 123/45/2025 becomes the folder 123-45-2025, the path that case_file reads and the
    // slug that a run for a single case passes.
    ASSERT_EQ(call("studio_create_case", at_root_ + R"(,"clientName":"Alfa","number":"123/45/2025"})").status, 200);
  }

  // A failed ASSERT returns from this helper alone, so the calling test carries on, already marked
  // as failed.
  void point_portal_at(const std::string& url) {
    ASSERT_EQ(call("studio_update_cabinet_portal", at_root_ + R"(,"portalUrl":")" + url + "\"}").status, 200);
  }

  // A file that cannot be read gives an empty string, so a search for expected text fails in the
  // test and prints nothing found.
  std::string case_file() { return fs::read_file(root_ + "/Alfa/cases/123-45-2025/case.json").value_or(""); }

  // As a member it takes effect before SetUp sends its first command and lasts until the fixture
  // is destroyed.
  qz::testing::ScopedEnv live_{"QUILLARBOR_STUDIO_PORTAL", std::nullopt};
  qz::testing::ScopedTempDir temp_;
  std::string parent_;
  std::string root_;
  std::string at_root_;
};

TEST_F(StudioJobsBridgeTest, ABaselineThenAChangeReachTheInboxAndTheEventStream) {
  qz::testing::FakeCourtPortal portal;
  portal.set_cases({{.number = "123/45/2025", .court = "Tribunalul Iasi", .hearing_dates = {"2026-01-10"}, .parties = {}}});
  point_portal_at(portal.url());
  // Opened before the first run, so that the frames of both runs can be read from it afterwards.
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string open_cases = at_root_ + R"(,"scope":"job","jobId":"watch_open_cases"})";

  auto first = call("studio_run_jobs", open_cases);
  ASSERT_EQ(first.status, 200) << first.body;
  // The first answer is the baseline: the court is written to the case file, yet it counts as 0
  // changes and not as news.
  EXPECT_EQ(first.body, R"([{"jobId":"watch_open_cases","changes":0,"errors":0}])");
  EXPECT_NE(case_file().find("\"court\": \"Tribunalul Iasi\""), std::string::npos) << case_file();

  // The court alone differs from the first answer while the hearing date stays the same, so the
  // second run must count exactly one change.
  portal.set_cases({{.number = "123/45/2025", .court = "Curtea de Apel", .hearing_dates = {"2026-01-10"}, .parties = {}}});
  auto second = call("studio_run_jobs", open_cases);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.body, R"([{"jobId":"watch_open_cases","changes":1,"errors":0}])");
  auto inbox = call("studio_list_inbox", at_root_ + "}");
  EXPECT_NE(inbox.body.find(R"("type":"portal_change")"), std::string::npos) << inbox.body;
  // Two runs over one case make two searches, one per run.
  EXPECT_EQ(portal.searches(), 2);

  bool progress = false;
  bool finished = false;
  // The frames may come in any order and others may lie between them. The loop ends once both
  // kinds were seen, when no further frame comes, or after 20 frames, so a missing event fails the
  // checks below and does not loop for ever.
  for (int i = 0; i < 20 && !(progress && finished); ++i) {
    auto frame = events.next_frame();
    if (!frame) break;
    progress = progress || frame->find("studio://job-progress") != std::string::npos;
    finished = finished || frame->find("studio://job-finished") != std::string::npos;
  }
  EXPECT_TRUE(progress);
  EXPECT_TRUE(finished);
}

TEST_F(StudioJobsBridgeTest, AnUnreachablePortalIsAnErrorAndTheCaseStaysAsItWas) {
  // A port that was just free and is closed again.
  std::string closed;
  {
    // The fake portal lives just for this block; its address outlives it in the string, with
    // nothing left to answer there.
    qz::testing::FakeCourtPortal gone;
    closed = gone.url();
  }
  point_portal_at(closed);
  const std::string before = case_file();
  auto run = call("studio_run_jobs", at_root_ + R"(,"scope":"case","clientName":"Alfa","caseSlug":"123-45-2025"})");
  ASSERT_EQ(run.status, 200) << run.body;
  // The command itself succeeds with status 200. The failed search appears as one error in the
  // job's counts, and its cause is written to the job log.
  EXPECT_EQ(run.body, R"([{"jobId":"watch_open_cases","changes":0,"errors":1}])");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Alfa/cases/123-45-2025/portal-snapshot.json"));
  const std::string after = case_file();
  // Compares where the null court stands in the file, not the whole text, so a difference after
  // that point would not fail the test.
  EXPECT_EQ(after.find("\"court\": null"), before.find("\"court\": null"));
  EXPECT_NE(fs::read_file(root_ + "/.quillarbor/job-log.jsonl").value_or("").find("Portal request failed"),
            std::string::npos);

  // Backup, list and restore, export checked by an outside reader, trash and restore.
  auto backup = call("studio_run_backup", at_root_ + R"(,"backupRoot":")" + parent_ + R"(/backups"})");
  ASSERT_EQ(backup.status, 200) << backup.body;
  EXPECT_NE(call("studio_list_backups", R"({"backupRoot":")" + parent_ + R"(/backups"})").body.find("\"id\""),
            std::string::npos);
  auto value = json::parse(backup.body).value();
  const std::string path = *value.as_object()->find("path")->as_string();
  EXPECT_EQ(call("studio_restore_backup", at_root_ + R"(,"backupPath":")" + path + "\"}").status, 200);
  // Written after the restore and straight into the client's folder, to give the export a file
  // with a known name.
  std::ofstream(root_ + "/Alfa/Offer.docx") << "offer";
  ASSERT_EQ(call("studio_export_client_zip", at_root_ + R"(,"folderName":"Alfa","destPath":")" + parent_ + R"(/alfa.zip"})")
                .status,
            200);
  // The exit status of the pipeline is that of grep, and -x demands a whole line: the entry must
  // be named Offer.docx exactly, with no client folder in front. The single quotes keep the path
  // one word for the shell.
  EXPECT_EQ(std::system(("zipinfo -1 '" + parent_ + "/alfa.zip' | grep -qx Offer.docx").c_str()), 0);
  EXPECT_EQ(call("studio_trash_client", at_root_ + R"(,"folderName":"Alfa"})").status, 200);
  EXPECT_EQ(call("studio_restore_trashed", at_root_ + R"(,"folderName":"Alfa"})").status, 200);
}

// Every check stamps its client: a client whose record cannot be read back
// fails each of its cases, not only the last one.
TEST_F(StudioJobsBridgeTest, AClientThatCannotBeStampedFailsEachOfItsCases) {
  ASSERT_EQ(call("studio_create_case", at_root_ + R"(,"clientName":"Alfa","number":"124/45/2025"})").status, 200);
  qz::testing::FakeCourtPortal portal;
  // The portal answers for both cases, so the errors counted below come from the client's record
  // and not from the search.
  portal.set_cases({{.number = "123/45/2025", .court = "Tribunalul Iasi", .hearing_dates = {}, .parties = {}},
                    {.number = "124/45/2025", .court = "Tribunalul Iasi", .hearing_dates = {}, .parties = {}}});
  point_portal_at(portal.url());
  // Opening the stream empties the fiche, and the lone brace left in it is not valid JSON.
  std::ofstream(root_ + "/Quillarbor/clients/Alfa.json") << "{";
  auto run = call("studio_run_jobs", at_root_ + R"(,"scope":"job","jobId":"watch_open_cases"})");
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.body, R"([{"jobId":"watch_open_cases","changes":0,"errors":2}])");
  std::istringstream log(fs::read_file(root_ + "/.quillarbor/job-log.jsonl").value_or(""));
  std::vector<std::string> failed;
  for (std::string line; std::getline(log, line);) {
    // The log holds one entry per line. Lines with the fiche's parse error are kept, cut from the
    // case number to the end of the line, which drops the parts that differ between runs.
    if (line.find(R"("level":"error","message":"Failed to parse client fiche at )") != std::string::npos) {
      failed.push_back(line.substr(line.find(R"("caseNumber":)")));
    }
  }
  // Sorted so that the order in which the cases were checked does not matter. The comparison is of
  // the full list, so a missing case or a repeated entry fails it.
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{R"("caseNumber":"123/45/2025"})", R"("caseNumber":"124/45/2025"})"}));
}

// The new-case watch stamps every listed client on each run. Its stamp
// neither undoes an archive nor brings a trashed client back as an active
// one, which would leave its trashed fiche for ever unrestorable.
TEST_F(StudioJobsBridgeTest, AJobsStampKeepsTheArchiveAndTheTrash) {
  const std::string new_cases = at_root_ + R"(,"scope":"job","jobId":"watch_new_cases"})";
  const std::string fiche = root_ + "/Quillarbor/clients/Alfa.json";
  ASSERT_EQ(call("studio_archive_client", at_root_ + R"(,"folderName":"Alfa","archived":true})").status, 200);
  auto stamped = call("studio_run_jobs", new_cases);
  ASSERT_EQ(stamped.status, 200) << stamped.body;
  const std::string archived = fs::read_file(fiche).value_or("");
  // The quote after the colon matters: it shows that the stamp is now a string, where a null would
  // not match.
  EXPECT_NE(archived.find("\"lastNewCaseJobRunAt\": \""), std::string::npos) << archived;
  EXPECT_NE(archived.find("\"archived\": true"), std::string::npos) << archived;

  ASSERT_EQ(call("studio_trash_client", at_root_ + R"(,"folderName":"Alfa"})").status, 200);
  ASSERT_EQ(call("studio_run_jobs", new_cases).status, 200);
  // The second run must not write the fiche again while the client is in the trash; a file here
  // would stand in the way of the restore below.
  EXPECT_FALSE(std::filesystem::exists(fiche));
  auto restored = call("studio_restore_trashed", at_root_ + R"(,"folderName":"Alfa"})");
  EXPECT_EQ(restored.status, 200) << restored.body;
  // The archived flag set before the first run has survived the stamp, the trash and the restore.
  EXPECT_NE(restored.body.find(R"("archived":true)"), std::string::npos) << restored.body;
}

}  // namespace
}  // namespace qz::lib::studio_jobs_bridge_test
