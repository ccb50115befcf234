// The practice studio through the shell bridge: a ro-RO cabinet, a client,
// a draft case that gets its number, as the interface drives them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json/parse.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "platform/dirs/app_paths.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib::studio_bridge_test {
namespace {

// Sends studio commands to the bridge as hand-written JSON bodies and checks the replies, the
// files left on disk, or both. Tests start by creating a cabinet under a temporary folder and then
// address it by the root path that the reply gives. Calls expected to succeed mostly go through a
// helper that checks for status 200 and parses the body, and a second helper reads string members
// out of the result. Refusals use the raw call instead, because there the 422 status and the exact
// error text are what is tested. Within a test the calls build on one another, so their order
// matters.
class StudioBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The base fixture is set up first, and the paths are registered before a test sends its first
  // command. The data folder sits beside the cabinets in the same temporary folder, not inside one
  // of them.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    // A backup records its staging folder in the data folder, as in the core.
    auto paths = std::make_shared<platform::AppPaths>();
    paths->data = temp_.path() / "data";
    app_.state().manage(paths);
  }

  // A status other than 200 is recorded as a failure but does not end the test. A body that does
  // not parse comes back as a default Value, so the caller always receives a value to inspect.
  json::Value ok(const std::string& name, const std::string& body) {
    auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    return value ? std::move(*value) : json::Value();
  }

  // A value that is not an object, a missing key and a member that is not a string all give an
  // empty string. That is why tests can check a root for emptiness to learn whether the cabinet
  // was created.
  std::string text_of(const json::Value& value, std::string_view key) {
    const json::Value* member = value.as_object() ? value.as_object()->find(key) : nullptr;
    return member && member->as_string() ? *member->as_string() : std::string();
  }

  qz::testing::ScopedTempDir temp_;
};

// One long run in which later steps use what earlier ones left: the draft's slug, the numbered
// case, the generated document, then the client folder that is exported, trashed, restored and
// backed up.
TEST_F(StudioBridgeTest, CabinetClientAndCaseThroughTheBridge) {
  const std::string parent = temp_.path().string();
  auto view = ok("studio_create_cabinet",
                 R"({"parentPath":")" + parent + R"(","name":"Cabinet Test","practiceLocale":"ro-RO"})");
  const std::string root = text_of(view, "root");
  // Fatal on a mismatch, since the bodies and file paths below are built from this root.
  ASSERT_EQ(root, parent + "/Cabinet Test");
  // Left without its closing brace on purpose: a call appends its own members and the brace, or
  // just "}" when the root is the sole argument.
  const std::string at_root = R"({"cabinetRoot":")" + root + R"(")";

  auto client = ok("studio_create_client", at_root + R"(,"name":"Alfa Trans SRL"})");
  EXPECT_EQ(text_of(client, "folderName"), "Alfa Trans SRL");

  auto draft = ok("studio_create_case", at_root + R"(,"clientName":"Alfa Trans SRL","number":null})");
  EXPECT_EQ(text_of(draft, "status"), "draft");
  // A draft without a number still has a slug, and that slug is how the update below finds the
  // case.
  const std::string slug = text_of(draft, "numberSlug");

  auto numbered = ok("studio_update_case", at_root + R"(,"clientName":"Alfa Trans SRL","caseSlug":")" + slug +
                                               R"(","patch":{"number":"12345/3/2026"}})");
  // Giving the number changes the slug, with 12345/3/2026 becoming 12345-3-2026, and moves the
  // status from draft to open. Later calls must use the new slug.
  EXPECT_EQ(text_of(numbered, "numberSlug"), "12345-3-2026");
  EXPECT_EQ(text_of(numbered, "status"), "open");

  auto listed = call("studio_list_clients", at_root + "}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The whole body is compared, so the member names, their order and the nulls are all fixed here.
  // A caseCount of 1 also shows that numbering the draft did not leave a second case behind.
  EXPECT_EQ(listed.body, R"([{"name":"Alfa Trans SRL","folderName":"Alfa Trans SRL","folderPath":")" + root +
                             R"(/Alfa Trans SRL","caseCount":1,"lastJobRunAt":null,"lastPortalChangeAt":null,)"
                             R"("latestPortalDate":null,"nextHearingAt":null,"archived":false}])");

  // The client was created as "Alfa Trans SRL"; the lower-case spelling must still find it and its
  // one case.
  auto cases = ok("studio_list_cases", at_root + R"(,"clientName":"alfa trans srl"})");
  ASSERT_TRUE(cases.as_array());
  EXPECT_EQ(cases.as_array()->size(), 1u);
  ok("studio_get_case", at_root + R"(,"clientName":"Alfa Trans SRL","caseSlug":"12345-3-2026"})");
  ok("studio_load_cabinet", at_root + "}");
  ok("studio_get_client", at_root + R"(,"clientName":"Alfa Trans SRL"})");
  ok("studio_list_documents", at_root + R"(,"clientName":"Alfa Trans SRL"})");
  ok("studio_update_client", at_root + R"(,"clientName":"Alfa Trans SRL","patch":{"phone":"0722"}})");
  // A portal address made of blanks is stored as null, not as two spaces.
  auto cabinet = ok("studio_update_cabinet_portal", at_root + R"(,"portalUrl":"  "})");
  ASSERT_TRUE(cabinet.as_object());
  EXPECT_TRUE(cabinet.as_object()->find("portalUrl")->is_null());

  auto jobs = ok("studio_list_jobs", at_root + "}");
  ASSERT_TRUE(jobs.as_array());
  EXPECT_EQ(jobs.as_array()->size(), 2u);
  ok("studio_set_job_enabled", at_root + R"(,"jobId":"watch_new_cases","enabled":false})");
  // The string "true" is not accepted in place of the boolean, so this goes through the raw call
  // and expects 422.
  EXPECT_EQ(call("studio_set_job_enabled", at_root + R"(,"jobId":"watch_new_cases","enabled":"true"})").status, 422);

  // An item seeded as a job leaves it, acknowledged through the bridge.
  std::filesystem::create_directories(root + "/.quillarbor");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next command reads it.
  std::ofstream(root + "/.quillarbor/inbox.json")
      << R"([{"id":"i1","type":"portal_change","createdAt":"2026-01-01T00:00:00+00:00"}])";
  auto acked = ok("studio_ack_inbox", at_root + R"(,"id":"i1"})");
  ASSERT_TRUE(acked.as_array());
  // The seeded item has no "read" member, so a true value here can come only from the
  // acknowledgement. The item then stays in the list, marked and not removed.
  EXPECT_TRUE(acked.as_array()->at(0).as_object()->find("read")->as_bool().value_or(false));
  EXPECT_EQ(ok("studio_list_inbox", at_root + "}").as_array()->size(), 1u);

  std::ofstream(root + "/source.docx") << "x";
  // The destination name has no extension, and the stored template is named Offer.docx. The delete
  // below finds it by the short name again.
  auto added = ok("studio_add_template", at_root + R"(,"srcPath":")" + root + R"(/source.docx","destName":"Offer"})");
  EXPECT_EQ(text_of(added, "name"), "Offer.docx");
  // The six built-in templates of the locale beside the one added.
  EXPECT_EQ(ok("studio_list_templates", at_root + "}").as_array()->size(), 7u);
  EXPECT_TRUE(ok("studio_delete_template", at_root + R"(,"name":"Offer"})").is_null());

  // The template is asked for without its extension and answered with the full file name.
  auto scan = ok("studio_scan_placeholders", at_root + R"(,"name":"intampinare"})");
  EXPECT_EQ(text_of(scan, "name"), "intampinare.docx");
  EXPECT_EQ(scan.as_object()->find("placeholders")->as_array()->size(), 6u);
  const std::string for_client = at_root + R"(,"clientName":"Alfa Trans SRL")";
  auto generated = ok("studio_generate_document", for_client + R"(,"caseSlug":"12345-3-2026",)" +
                                                      R"("templateName":"intampinare","extraFields":{"fee":"1"}})");
  // Just the end of the name is checked, because other text comes before the template's name. The
  // full name is kept to address the document's history.
  const std::string document = text_of(generated, "fileName");
  EXPECT_TRUE(document.ends_with(" intampinare.docx")) << document;
  // The same template again, this time with its extension and without a case: the new document
  // gets the suffix -2 and does not take the first one's name.
  auto again = ok("studio_generate_document", for_client + R"(,"templateName":"intampinare.docx"})");
  EXPECT_TRUE(text_of(again, "fileName").ends_with(" intampinare-2.docx")) << text_of(again, "fileName");
  const std::string for_document = for_client + R"(,"fileName":")" + document + "\"";
  auto saved = ok("studio_save_version", for_document + R"(,"label":"Before hearing"})");
  // The space in the label is stored as a dash.
  EXPECT_EQ(text_of(saved, "label"), "Before-hearing");
  auto restored = ok("studio_restore_version", for_document + R"(,"versionId":"1"})");
  EXPECT_EQ(text_of(restored, "label"), "generated");
  // Three entries stand after one generation, one saved version and one restore.
  EXPECT_EQ(ok("studio_list_history", for_document + "}").as_array()->size(), 3u);

  // The export, archive and trash commands take the client's folder name, where the calls above
  // took clientName.
  const std::string for_folder = at_root + R"(,"folderName":"Alfa Trans SRL")";
  auto exported = ok("studio_export_client_zip", for_folder + R"(,"destPath":")" + parent + R"(/alfa.zip"})");
  ASSERT_NE(exported.as_string(), nullptr);
  EXPECT_EQ(*exported.as_string(), parent + "/alfa.zip");
  auto archived = ok("studio_archive_client", for_folder + R"(,"archived":true})");
  EXPECT_TRUE(archived.as_object()->find("archived")->as_bool().value_or(false));
  EXPECT_TRUE(ok("studio_trash_client", for_folder + "}").is_null());
  // Trashing moves the client to the trashed list, and the restore below brings it back under the
  // same folder name, so the backup that follows runs with the client in place.
  EXPECT_EQ(ok("studio_list_trashed", at_root + "}").as_array()->size(), 1u);
  EXPECT_EQ(text_of(ok("studio_restore_trashed", for_folder + "}"), "folderName"), "Alfa Trans SRL");
  auto backup = ok("studio_run_backup", at_root + R"(,"backupRoot":")" + parent + R"(/backups"})");
  EXPECT_EQ(ok("studio_list_backups", R"({"backupRoot":")" + parent + R"(/backups"})").as_array()->size(), 1u);
  EXPECT_EQ(call("studio_restore_backup", at_root + R"(,"backupPath":")" + text_of(backup, "path") + "\"}").status, 200);

  // The parent folder exists but holds the cabinet one level down, so it has no cabinet.json of
  // its own. The refusal is a JSON string, hence the quotes inside the expected body.
  auto missing = call("studio_load_cabinet", R"({"cabinetRoot":")" + parent + R"("})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "\"No cabinet.json found at " + parent +
                              ". Pick a folder that already contains a cabinet, or create a new one.\"");
}

// A file the vault cannot copy (a link to nothing under research/) fails the
// backup as a refusal, not as a backup entry whose id is the error text, and
// leaves neither a backup nor its half-made copy in the backup folder.
TEST_F(StudioBridgeTest, BackupOfAVaultWithADanglingLinkIsRefusedAndLeavesNothing) {
  const std::string parent = temp_.path().string();
  auto view = ok("studio_create_cabinet",
                 R"({"parentPath":")" + parent + R"(","name":"Cabinet","practiceLocale":"ro-RO"})");
  const std::string root = text_of(view, "root");
  ASSERT_FALSE(root.empty());
  const std::filesystem::path research = std::filesystem::path(root) / "Quillarbor" / "research";
  std::filesystem::create_directories(research);
  // The target is never created, so the link has an entry in the folder but nothing to copy behind
  // it.
  std::filesystem::create_symlink(temp_.path() / "nowhere.pdf", research / "ruling.pdf");
  const std::filesystem::path backups = temp_.path() / "backups";

  auto refused = call("studio_run_backup",
                      R"({"cabinetRoot":")" + root + R"(","backupRoot":")" + backups.string() + R"("})");
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_TRUE(refused.body.starts_with("\"Failed to copy file: ")) << refused.body;

  // The backup folder itself is made even though the backup fails. This check must come first and
  // be fatal, because is_empty throws for a path that does not exist.
  ASSERT_TRUE(std::filesystem::is_directory(backups));
  // The iterator is read just when the check fails, and then the folder has at least one entry to
  // name; for an empty folder it would be an end iterator.
  EXPECT_TRUE(std::filesystem::is_empty(backups)) << std::filesystem::directory_iterator(backups)->path();
  auto listed = call("studio_list_backups", R"({"backupRoot":")" + backups.string() + R"("})");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "[]");
}

// A named pipe left in a cabinet holds no document: the export and the backup
// pass over it and a template of that name is refused, where reading it would
// wait for a writer that never comes and the command would never answer.
TEST_F(StudioBridgeTest, NamedPipesInACabinetAreNotWaitedOn) {
  const std::string parent = temp_.path().string();
  const std::string root = text_of(
      ok("studio_create_cabinet", R"({"parentPath":")" + parent + R"(","name":"Cabinet","practiceLocale":"generic"})"),
      "root");
  ASSERT_FALSE(root.empty());
  const std::string at_root = R"({"cabinetRoot":")" + root + "\"";
  ok("studio_create_client", at_root + R"(,"name":"Alfa"})");
  const std::filesystem::path cabinet(root);
  // An ordinary file beside the pipe shows that the export passes over the pipe and still packs
  // the rest.
  std::ofstream(cabinet / "Alfa" / "Offer.docx") << "offer";
  // One pipe for each path under test: the client folder for the export, research for the backup,
  // and _templates for the two template commands.
  for (const auto& pipe : {cabinet / "Alfa" / "pipe.docx", cabinet / "Quillarbor" / "research" / "pipe",
                           cabinet / "_templates" / "pipe.docx"}) {
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
  }

  const std::string zip = parent + "/alfa.zip";
  ok("studio_export_client_zip", at_root + R"(,"folderName":"Alfa","destPath":")" + zip + "\"}");
  std::ifstream archive(zip, std::ios::binary);
  // A ZIP archive stores entry names uncompressed, so a plain search of its bytes tells which
  // files went in.
  const std::string bytes((std::istreambuf_iterator<char>(archive)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("Offer.docx"), std::string::npos);
  EXPECT_EQ(bytes.find("pipe.docx"), std::string::npos);

  auto backup = ok("studio_run_backup", at_root + R"(,"backupRoot":")" + parent + R"(/backups"})");
  const std::filesystem::path copied(text_of(backup, "path"));
  // The folder around the pipe must be in the backup; otherwise the pipe's absence below would
  // prove nothing.
  EXPECT_TRUE(std::filesystem::is_directory(copied / "research")) << copied;
  // symlink_status looks at the entry itself without following it, so even a link left under that
  // name would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copied / "research" / "pipe")));

  const std::string template_file = (cabinet / "_templates" / "pipe.docx").string();
  // One body serves both commands: generating reads templateName and scanning reads name. Both
  // resolve "pipe" to pipe.docx, as the path in the refusal shows.
  for (const std::string name : {"studio_generate_document", "studio_scan_placeholders"}) {
    auto refused = call(name, at_root + R"(,"clientName":"Alfa","templateName":"pipe","name":"pipe"})");
    EXPECT_EQ(refused.status, 422) << name;
    EXPECT_EQ(refused.body, "\"Failed to open " + template_file + ": Not a regular file\"") << name;
  }
}

}  // namespace
}  // namespace qz::lib::studio_bridge_test
