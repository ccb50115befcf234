// Cabinet, client and case operations on a real cabinet in a temp folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/folder_names.hpp"
#include "practice/vault_fiches.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Takes cabinets, clients and cases through creation, lookup, update and listing, and checks both
// the returned values and the files behind them. A client can be known from client.json in its
// folder and from a fiche in the vault, and several tests edit or remove one of the two to see how
// the operations cope. The patch test needs no cabinet and only decodes JSON. Elsewhere each test
// starts from a new cabinet and its steps build on one another, so the order of creating, editing
// and deleting files matters.
std::string file_text(const std::filesystem::path& path) { return fs::read_file(path).value(); }

class StudioOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds a colon and a letter outside ASCII. The folder drops the colon but keeps the
    // letter, while cabinet.json stores the name as given.
    auto view = create_cabinet(temp_.path().string(), "Cabinet: Iași", "ro-RO");
    ASSERT_TRUE(view.has_value()) << view.error();
    root_ = view->root;
  }

  std::filesystem::path fiche_of(const std::string& folder) { return client_fiche_path(root_, folder); }

  qz::testing::ScopedTempDir temp_;
  std::string root_;
};

TEST_F(StudioOperationsTest, CabinetClientAndCaseLifecycle) {
  EXPECT_EQ(std::filesystem::path(root_).filename(), "Cabinet Iași");
  const std::string cabinet = file_text(std::filesystem::path(root_) / "cabinet.json");
  EXPECT_TRUE(cabinet.starts_with("{\n  \"schemaVersion\": 1,\n  \"name\": \"Cabinet: Iași\",\n  \"practiceLocale\": \"ro-RO\""))
      << cabinet;
  // The file ends at the closing brace, with no newline after it.
  EXPECT_TRUE(cabinet.ends_with("\"portalUrl\": null\n}")) << cabinet;
  EXPECT_EQ(create_cabinet(temp_.path().string(), "Cabinet: Iași", "ro-RO").error(),
            "A cabinet already exists at " + root_ + ".");

  auto created = create_client(root_, "  Alfa Trans SRL ");
  ASSERT_TRUE(created.has_value()) << created.error();
  // The name is trimmed before it is stored, so the second create below meets the same folder and
  // is refused.
  EXPECT_EQ(created->client.name, "Alfa Trans SRL");
  EXPECT_EQ(created->client.created_at, created->client.updated_at);
  EXPECT_TRUE(created->client.created_at.ends_with("+00:00"));
  EXPECT_EQ(create_client(root_, "Alfa Trans SRL").error(), "A client folder named 'Alfa Trans SRL' already exists.");

  // Without a number the case becomes a draft with a made-up slug. The client is found despite the
  // capitals, and its folder keeps the original spelling.
  auto draft = create_case(root_, "ALFA TRANS SRL", std::nullopt);
  ASSERT_TRUE(draft.has_value()) << draft.error();
  EXPECT_EQ(draft->status, "draft");
  EXPECT_EQ(draft->number_slug.size(), std::string("draft-").size() + 8);
  EXPECT_TRUE(std::filesystem::is_directory(
      case_folder_path(root_, "Alfa Trans SRL", draft->number_slug) / "documents"));

  CasePatch patch;
  patch.number = "12345/3/2026";
  // A blank value in a patch leaves the field empty rather than storing spaces.
  patch.court = "  ";
  patch.next_hearing_at = "2026-02-10";
  auto numbered = update_case(root_, "Alfa Trans SRL", draft->number_slug, patch);
  ASSERT_TRUE(numbered.has_value()) << numbered.error();
  // The patch sets no status: giving a draft its number is what opens it.
  EXPECT_EQ(numbered->status, "open");
  // The slug is the number with its slashes turned into hyphens, 12345/3/2026 to 12345-3-2026, so
  // it can serve as a folder name.
  EXPECT_EQ(numbered->number_slug, "12345-3-2026");
  EXPECT_FALSE(numbered->court.has_value());
  // The case folder moves with the slug, so a caller must use the returned slug from here on. The
  // id checked below is what stays the same.
  EXPECT_FALSE(std::filesystem::exists(case_folder_path(root_, "Alfa Trans SRL", draft->number_slug)));
  EXPECT_EQ(get_case(root_, "Alfa Trans SRL", "12345-3-2026").value().id, draft->id);
  // A slug that is really a step up the folder tree must be answered as an unknown case.
  EXPECT_EQ(get_case(root_, "Alfa Trans SRL", "..").error(), "Case '..' was not found.");

  CasePatch bad_status;
  // Statuses must match exactly, so the capital letter alone is enough for a refusal.
  bad_status.status = "Closed";
  EXPECT_EQ(update_case(root_, "Alfa Trans SRL", "12345-3-2026", bad_status).error(),
            "Invalid case status 'Closed'. Expected draft, open, or closed.");
  // The number's format is checked for this cabinet's ro-RO locale, and a lone first part is not
  // enough.
  EXPECT_EQ(create_case(root_, "Alfa Trans SRL", std::string("12345")).error(),
            "Invalid Romanian case number '12345'. Expected format like 12345/3/2026.");

  auto listed = list_clients(root_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].case_count, 1u);
  // The listing takes the hearing date from the client's case, where the patch above put it.
  EXPECT_EQ((*listed)[0].next_hearing_at, "2026-02-10");
  EXPECT_EQ(get_client(root_, "Nobody").error(), "Client 'Nobody' was not found in this cabinet.");
}

TEST_F(StudioOperationsTest, RecordFilesReadTheArrayFormAndNameTheFileInFailures) {
  const auto path = std::filesystem::path(root_) / "case.json";
  // Records may also be written as arrays read by position. This one stops after 12 of 18 values,
  // and the message must give both counts as well as the file.
  std::ofstream(path) << R"([1,"id","1/2/2026","1-2-2026","open",null,null,null,null,[],null,""])";
  auto short_case = read_case_json(path);
  ASSERT_FALSE(short_case.has_value());
  EXPECT_TRUE(short_case.error().starts_with("Failed to parse case.json at " + path.string() +
                                             ": invalid length 12, expected struct CaseRecord with 18 elements"))
      << short_case.error();
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold. It must
  // be refused by name, not wrapped round to 0.
  std::ofstream(path) << R"({"schemaVersion":4294967296,"id":"x"})";
  EXPECT_TRUE(read_case_json(path).error().find("4294967296") != std::string::npos);
  EXPECT_TRUE(read_case_json(std::filesystem::path(root_) / "none.json")
                  .error()
                  .starts_with("Failed to read case.json at " + root_ + "/none.json: "));
}

// A patch given by position must name every field, even as null: a short
// array is a client that lost a value, not one that left it unchanged.
TEST(StudioPatchTest, APatchGivenAsAnArrayHoldsEveryValue) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  // Too few and too many values give different messages. An empty object is accepted because
  // fields given by name may be left out, while an empty array falls nine short.
  const Case case_patches[] = {
      {"[null,null,null,null,null,null,null,null,null]", ""},
      {"[null,null,null,null,null,null,null,null]", "invalid length 8, expected struct CasePatch with 9 elements"},
      {"[]", "invalid length 0, expected struct CasePatch with 9 elements"},
      {"[null,null,null,null,null,null,null,null,null,null]", "invalid length 10, expected fewer elements in array"},
      {"{}", ""},
  };
  for (const Case& c : case_patches) {
    auto decoded = json::decode<CasePatch>(json::parse(c.text).value());
    // Success is mapped to an empty text, so one comparison covers accepted and refused patches
    // alike.
    EXPECT_EQ(decoded.has_value() ? std::string() : decoded.error().message(), c.error) << c.text;
  }
  const Case client_patches[] = {
      {"[null,null,null,null,null,null,null,null]", ""},
      {"[null,null,null,null,null,null,null]", "invalid length 7, expected struct ClientPatch with 8 elements"},
      {"[null,null,null,null,null,null,null,null,null]", "invalid length 9, expected fewer elements in array"},
  };
  for (const Case& c : client_patches) {
    auto decoded = json::decode<ClientPatch>(json::parse(c.text).value());
    EXPECT_EQ(decoded.has_value() ? std::string() : decoded.error().message(), c.error) << c.text;
  }
  // Values are taken by position, number first and notes last, and a null leaves its field unset.
  auto full = json::decode<CasePatch>(json::parse(R"(["1/2/2026",null,null,null,null,null,[],null,"n"])").value());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->number, "1/2/2026");
  EXPECT_FALSE(full->status.has_value());
  EXPECT_EQ(full->notes, "n");
}

TEST_F(StudioOperationsTest, ListingSortsByLowerCasedNameAndShowsFicheOnlyClients) {
  for (const char* name : {"beta", "Alpha", "Émile"}) ASSERT_TRUE(create_client(root_, name).has_value());
  std::filesystem::create_directories(std::filesystem::path(root_) / ".hidden");
  // The hidden folder gets a valid client record, so its leading dot is the only thing that can
  // keep it out of the list.
  std::filesystem::copy_file(std::filesystem::path(root_) / "beta" / "client.json",
                             std::filesystem::path(root_) / ".hidden" / "client.json");
  auto listed = list_clients(root_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& c : *listed) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Émile"}));

  // A client known only from its fiche is still listed, with the fiche's own
  // folder path.
  std::filesystem::remove_all(std::filesystem::path(root_) / "beta");
  listed = list_clients(root_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].folder_name, "beta");
  EXPECT_EQ((*listed)[1].case_count, 0u);
  EXPECT_EQ(load_cabinet(temp_.path().string()).error(),
            "No cabinet.json found at " + temp_.path().string() +
                ". Pick a folder that already contains a cabinet, or create a new one.");
}

TEST_F(StudioOperationsTest, ViewingAndUpdatingKeepTheArchiveAndLeaveTheTrash) {
  ASSERT_TRUE(create_client(root_, "Alfa Trans SRL").has_value());
  const auto fiche = fiche_of("Alfa Trans SRL");
  auto value = json::parse(file_text(fiche)).value();
  // The flag is set straight in the fiche, because the update below has to carry over a value its
  // patch never mentions.
  value.as_object()->insert_or_assign("archived", json::Value(true));
  ASSERT_TRUE(write_json_atomic(fiche, value).has_value());
  const std::string archived = file_text(fiche);

  ASSERT_TRUE(get_client(root_, "Alfa Trans SRL").has_value());
  ASSERT_TRUE(get_client(root_, "alfa trans srl").has_value());
  EXPECT_EQ(file_text(fiche), archived);  // reads never write

  ClientPatch patch;
  patch.phone = "0722";
  ASSERT_TRUE(update_client(root_, "Alfa Trans SRL", patch).has_value());
  auto after = decode_vault_client(file_text(fiche));
  ASSERT_TRUE(after.has_value());
  // An update that rebuilt the fiche from the client record alone would lose this flag.
  EXPECT_TRUE(after->archived);
  EXPECT_EQ(after->client.phone, "0722");

  // Editing a trashed client makes it active again; its trashed fiche stays
  // in the trash as it was.
  const auto trashed = vault_path(root_) / "trash" / "Alfa Trans SRL.json";
  value = json::parse(file_text(fiche)).value();
  value.as_object()->insert_or_assign("trashedAt", json::Value("2026-01-01T00:00:00+00:00"));
  ASSERT_TRUE(write_json_atomic(trashed, value).has_value());
  const std::string in_trash = file_text(trashed);
  // The trashed copy is made before the active fiche is removed, so from here the client's only
  // fiche is the one in the trash.
  std::filesystem::remove(fiche);
  patch.phone = "0733";
  ASSERT_TRUE(update_client(root_, "Alfa Trans SRL", patch).has_value());
  EXPECT_EQ(file_text(trashed), in_trash);
  auto active = decode_vault_client(file_text(fiche));
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->trashed_at, std::nullopt);
  // The trashed copy still carried archived as true from the first half. Coming back from the
  // trash drops that mark as well as the trash date.
  EXPECT_FALSE(active->archived);
  EXPECT_EQ(active->client.phone, "0733");
}

TEST_F(StudioOperationsTest, AFicheFolderNameIsNeverJoinedAsAPath) {
  ASSERT_TRUE(create_client(root_, "Alfa").has_value());
  auto value = json::parse(file_text(fiche_of("Alfa"))).value();
  value.as_object()->insert_or_assign("folderName", json::Value("../../outside"));
  // With the folder path blank, only the folder name is left to lead anywhere, and the lookup must
  // report an unknown client rather than follow it.
  value.as_object()->insert_or_assign("folderPath", json::Value(""));
  ASSERT_TRUE(write_json_atomic(fiche_of("Alfa"), value).has_value());
  std::filesystem::create_directories(temp_.path() / "outside");
  std::ofstream(temp_.path() / "outside" / "secret.txt") << "x";
  auto detail = get_client(root_, "Alfa");
  ASSERT_FALSE(detail.has_value());
  EXPECT_EQ(detail.error(), "Client 'Alfa' was not found in this cabinet.");
}

TEST_F(StudioOperationsTest, ConcurrentUpdatesOfOneClientLoseNoField) {
  ASSERT_TRUE(create_client(root_, "Alfa").has_value());
  // Each edit sets a different field, so no thread has a reason to overwrite another's value, and
  // any missing field means an update worked from an old copy.
  std::vector<std::function<void(ClientPatch&)>> edits = {
      [](ClientPatch& p) { p.name = "Alfa Renamed"; },
      [](ClientPatch& p) { p.name_aliases = std::vector<std::string>{"AT"}; },
      [](ClientPatch& p) { p.opponents = std::vector<Opponent>{{"Beta", {}}}; },
      [](ClientPatch& p) { p.notes = "n"; },
      [](ClientPatch& p) { p.phone = "p"; },
      [](ClientPatch& p) { p.email = "e"; },
      [](ClientPatch& p) { p.address = "a"; },
      [](ClientPatch& p) { p.extra_fields = std::vector<ExtraField>{{"k", "l", "v"}}; },
  };
  std::vector<std::thread> threads;
  for (auto& edit : edits) {
    // Each thread takes its own copy of the edit. The rest is captured by reference, which holds
    // because all threads are joined before the test ends.
    threads.emplace_back([&, edit] {
      ClientPatch patch;
      edit(patch);
      auto updated = update_client(root_, "Alfa", patch);
      EXPECT_TRUE(updated.has_value()) << updated.error();
    });
  }
  for (auto& t : threads) t.join();
  // The record is still read from the Alfa folder: one of the edits changed the client's name, and
  // that does not move the folder.
  auto record = read_client_json(std::filesystem::path(root_) / "Alfa" / "client.json");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->name, "Alfa Renamed");
  EXPECT_EQ(record->name_aliases.size(), 1u);
  EXPECT_EQ(record->opponents.size(), 1u);
  // Joining the four one-letter values checks them together, since a lost one would shorten the
  // text.
  EXPECT_EQ(record->notes + record->phone + record->email + record->address, "npea");
  EXPECT_EQ(record->extra_fields.size(), 1u);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root_) / "Alfa")) {
    // A leftover .tmp file would mean that a write did not finish putting its temporary file in
    // place.
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace qz::practice
