// Portal snapshots and their changes, folder import and proposals, the
// cabinet watch and the inbox actions, on a real cabinet in a temp folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/folder_import.hpp"
#include "practice/folder_names.hpp"
#include "practice/inbox_actions.hpp"
#include "practice/portal_snapshot.hpp"
#include "practice/vault_maintenance.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::practice {
namespace {

using Change = PortalChange;

// Compares and hashes portal snapshots, turns folders into clients, and acts on inbox items, all
// against real values and files. The snapshot tests need no cabinet, while the StudioInbox tests
// start from one that holds a folder Gamma with two documents. Within a test the order of calls
// matters, since each step sees the clients, ignored folders and inbox items that earlier steps
// left on disk. The last test joins the parts: an accepted candidate's snapshot lands in the case
// folder and its hash in the case record.
TEST(PortalSnapshots, ChangesComeInFieldOrderWithTrimmedValues) {
  CaseSnapshot before{.number = "1/2/2025", .court = "Tribunal", .section = "  ", .stage = "Fond", .category = {}};
  before.parties = {{.name = "Alfa", .role = "Reclamant"}, {.name = "Beta", .role = "  "}};
  CaseSnapshot after = before;
  // Three edits that must not count as changes: the number is not compared, " Fond " trims to
  // "Fond", and a section of only spaces equals a missing one.
  after.number = "other";
  after.stage = " Fond ";
  after.section = std::nullopt;
  EXPECT_TRUE(diff_snapshots(before, after).empty());

  after.court.reset();
  after.category = "Civil";
  // Parties are compared as one joined text in list order, so a mere swap is reported as a change.
  // Beta's blank role drops the brackets altogether.
  std::swap(after.parties[0], after.parties[1]);
  after.hearings = {{.date = "2025-03-04", .time = std::nullopt, .description = "Amanat"}};
  EXPECT_EQ(diff_snapshots(before, after),
            (std::vector<Change>{{"court", "Tribunal", std::nullopt},
                                 {"category", std::nullopt, "Civil"},
                                 {"parties", "Alfa (Reclamant); Beta", "Beta; Alfa (Reclamant)"},
                                 {"hearings", std::nullopt, "2025-03-04  Amanat"}}));

  after.hearings.push_back({.date = " 2025-12-01", .time = {}, .description = {}});
  after.hearings.push_back({.date = "  ", .time = {}, .description = {}});
  // The padded " 2025-12-01" does not win although its day is later, and the blank date is passed
  // over. A snapshot without hearings has no latest date.
  EXPECT_EQ(latest_hearing_date(after), "2025-03-04");
  EXPECT_EQ(latest_hearing_date(before), std::nullopt);

  // Only the number and empty lists: the number and seven bars.
  EXPECT_EQ(snapshot_hash(CaseSnapshot{.number = "N"}), snapshot_hash(CaseSnapshot{.number = "N", .court = ""}));
  EXPECT_EQ(snapshot_hash(CaseSnapshot{.number = "N"}).size(), 64u);
  CaseSnapshot split_one{.number = "N"};
  split_one.parties = {{.name = "a/b", .role = "c"}};
  CaseSnapshot split_two{.number = "N"};
  split_two.parties = {{.name = "a", .role = "b/c"}};
  // Both parties flatten to a/b/c, because name and role are joined by a slash before hashing.
  // Changing that join would change the hashes kept in case records.
  EXPECT_EQ(snapshot_hash(split_one), snapshot_hash(split_two));

  // Only the number is required: unknown keys are ignored and missing lists become empty, while a
  // snapshot without a number is refused.
  auto read = json::decode_text<CaseSnapshot>(R"({"number":"7","extra":1})");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->parties.empty() && read->hearings.empty() && read->appeals.empty());
  EXPECT_FALSE(json::decode_text<CaseSnapshot>(R"({"court":"x"})").has_value());
  EXPECT_EQ(json::encode_text(CaseSnapshot{.number = "7"}),
            R"({"number":"7","court":null,"section":null,"stage":null,"category":null,"parties":[],"hearings":[],"appeals":[]})");
}

// The snapshot file is a record like the others: pretty, and a write that
// cannot make its temporary names ".portal-snapshot.json.tmp".
TEST(PortalSnapshots, TheFileIsWrittenByTheRecordWriter) {
  qz::testing::ScopedTempDir temp;
  ASSERT_TRUE(write_portal_snapshot(temp.path(), CaseSnapshot{.number = "7"}).has_value());
  EXPECT_TRUE(qz::testing::read_text_file(temp.path() / "portal-snapshot.json").starts_with("{\n  \"number\": \"7\",\n"));
  // A folder whose path leaves no room for the temporary's.
  auto deep = temp.path();
  while (deep.string().size() < 4060) deep /= std::string(std::min<std::size_t>(200, 4060 - deep.string().size() - 1), 'd');
  // The loop above adds names of at most 200 characters, within the usual limit for a single name,
  // so the folder itself can be made and only the longer file path inside it fails.
  std::filesystem::create_directories(deep);
  auto failed = write_portal_snapshot(deep, CaseSnapshot{.number = "7"});
  ASSERT_FALSE(failed.has_value());
  // Searching backwards from position 0 is a prefix test. What follows the colon is the reason for
  // the failure, which the test leaves open.
  EXPECT_EQ(failed.error().rfind("Failed to write " + (deep / ".portal-snapshot.json.tmp").string() + ": ", 0), 0u)
      << failed.error();
}

class StudioInbox : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = create_cabinet(temp_.path().string(), "Cabinet", "ro-RO").value().root;
    // Gamma has documents but no client record, so to the cabinet it starts as an unknown folder.
    folder_ = std::filesystem::path(root_) / "Gamma";
    std::filesystem::create_directories(folder_ / "cases");
    std::ofstream(folder_ / "b.docx") << "b";
    std::ofstream(folder_ / "A.pdf") << "a";
  }

  qz::testing::ScopedTempDir temp_;
  std::string root_;
  std::filesystem::path folder_;
};

TEST_F(StudioInbox, ImportsWriteOnlyAFicheAndRefuseWhatCannotBeAClient) {
  auto imported = import_client_folder(root_, folder_.string());
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(imported->client.name, "Gamma");
  EXPECT_EQ(imported->client.created_at, imported->client.updated_at);
  // The import leaves no client.json in the folder, yet the second import below is refused, so the
  // client must be known from its fiche alone.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "client.json"));
  EXPECT_EQ(imported->documents.size(), 2u);
  EXPECT_EQ(import_client_folder(root_, folder_.string()).error(), "'Gamma' is already a client.");
  EXPECT_EQ(import_client_folder(root_, (folder_ / "b.docx").string()).error(), "That path is not a folder.");
  std::filesystem::create_directories(std::filesystem::path(root_) / ".hidden");
  EXPECT_EQ(import_client_folder(root_, root_ + "/.hidden").error(), "That folder is reserved for Quillarbor.");

  // A parent where one folder is already a client imports only the others.
  std::filesystem::create_directories(std::filesystem::path(root_) / "Delta");
  // Gamma is already a client and .hidden is reserved. Both are passed over without failing the
  // call, which leaves Delta.
  auto parent = import_parent_folder(root_, root_);
  ASSERT_TRUE(parent.has_value()) << parent.error();
  ASSERT_EQ(parent->size(), 1u);
  EXPECT_EQ((*parent)[0].folder_name, "Delta");
}

TEST_F(StudioInbox, TheWatchFilesEachNewFolderOnceAndAcceptingImportsIt) {
  std::filesystem::create_directories(std::filesystem::path(root_) / "Known");
  std::ofstream(std::filesystem::path(root_) / "Known" / "client.json") << "{}";
  std::filesystem::create_directories(std::filesystem::path(root_) / "Ignored");
  // The folder is called Ignored but the request spells it in capitals. The call must accept that,
  // and the watch below must file nothing for it.
  ASSERT_TRUE(ignore_folder(root_, (std::filesystem::path(root_) / "IGNORED").string()).has_value());
  EXPECT_EQ(propose_client_folders(root_).value().size(), 2u);

  auto filed = watch_cabinet(root_);
  ASSERT_TRUE(filed.has_value()) << filed.error();
  ASSERT_EQ(filed->size(), 1u);
  // Documents are listed by name, A.pdf first, although b.docx was created before it.
  EXPECT_EQ((*filed)[0].message, "New folder looks like a client (Gamma). Documents: A.pdf, b.docx");
  // Gamma is still not a client here, so the second pass has to recognise that the folder was
  // already filed.
  EXPECT_TRUE(watch_cabinet(root_).value().empty());

  const std::string id = (*filed)[0].id;
  auto accepted = accept_folder_client(root_, id);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->folder_name, "Gamma");
  // Accepting a folder marks its item read but keeps it, which is why the calls below still find
  // the id and fail for other reasons.
  EXPECT_TRUE(read_inbox_json(root_).value()[0].read);
  EXPECT_EQ(accept_folder_client(root_, id).error(), "'Gamma' is already a client.");
  EXPECT_EQ(accept_new_case(root_, id).error(), "Only new-case candidates can be accepted.");
  EXPECT_TRUE(dismiss_inbox_item(root_, id).value().empty());
  EXPECT_EQ(dismiss_inbox_item(root_, id).error(), "Inbox item '" + id + "' was not found.");
}

TEST_F(StudioInbox, AcceptingANewCaseStoresItsSnapshotAndRemovesTheItem) {
  ASSERT_TRUE(create_client(root_, "Alfa").has_value());
  auto candidate = [](std::string id, std::string number) {
    // The number is set only inside the snapshot and case_number stays empty, so accepting has to
    // take it from there.
    return InboxItem{.id = std::move(id),
                     .type = "new_case_candidate",
                     .client_name = "Alfa",
                     .case_slug = std::nullopt,
                     .case_number = std::nullopt,
                     .snapshot = CaseSnapshot{.number = std::move(number), .court = "Tribunalul Iasi"},
                     .changes = std::nullopt,
                     .message = "",
                     .created_at = now_rfc3339(),
                     .read = false};
  };
  ASSERT_TRUE(add_inbox_item(root_, candidate("blank", "   ")).has_value());
  EXPECT_EQ(accept_new_case(root_, "blank").error(), "Inbox snapshot has no case number.");
  ASSERT_TRUE(add_inbox_item(root_, candidate("twice", "123/45/2025")).has_value());
  // The same id is filed twice, yet the inbox must end with a single entry: no twin of the
  // accepted item may linger beside the refused blank one.
  ASSERT_TRUE(add_inbox_item(root_, candidate("twice", "123/45/2025")).has_value());

  auto accepted = accept_new_case(root_, "twice");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->court, "Tribunalul Iasi");
  EXPECT_FALSE(accepted->stage.has_value());
  EXPECT_EQ(accepted->last_snapshot_hash, snapshot_hash(CaseSnapshot{.number = "123/45/2025", .court = "Tribunalul Iasi"}));
  const auto case_folder = case_folder_path(root_, "Alfa", accepted->number_slug);
  ASSERT_TRUE(read_portal_snapshot(case_folder).has_value());
  EXPECT_EQ(read_portal_snapshot(case_folder)->court, "Tribunalul Iasi");
  EXPECT_EQ(get_case(root_, "Alfa", accepted->number_slug).value().last_snapshot_hash, accepted->last_snapshot_hash);
  ASSERT_EQ(read_inbox_json(root_).value().size(), 1u);
}

}  // namespace
}  // namespace qz::practice
