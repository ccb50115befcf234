// Studio commands that write into a cabinet, called through the bridge of a
// child core on folders they must refuse: a backup restored into a folder
// that holds no cabinet, a cabinet whose refusal used to come after the
// first change, a backup day's folder the studio did not make, a trashed
// client's name taken again, and a document or template name that reaches out
// of its folder. Each refusal is answered with the folder exactly as it was; a
// cabinet without its record is still worked in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "practice/record_files.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::lib::studio_refusals_bridge_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;
using lib::testing::write_text_file;
using ::testing::HasSubstr;

// Every entry under `folder`, hidden ones too, by relative path: a folder as
// "/", a file as its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    tree[name] = entry.is_directory() ? "/" : lib::testing::read_text_file(entry.path());
  }
  return tree;
}

// The entries of `before` and `after` that were added, removed or changed,
// by relative path: empty when the two trees are byte for byte the same.
std::vector<std::string> changed_entries(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      changed.push_back("removed " + name);
    } else if (now->second != bytes) {
      changed.push_back("changed " + name);
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) changed.push_back("added " + name);
  }
  return changed;
}

std::string no_cabinet_at(const fs::path& folder) {
  return "\"No cabinet.json found at " + folder.string() +
         ". Pick a folder that already contains a cabinet, or create a new one.\"";
}

class StudioRefusalsBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = core_.wait_for_bridge();
    ASSERT_TRUE(bridge_);
  }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    return AppProcess::invoke(*bridge_, command, body, 30);
  }

  // A cabinet made by the core in `parent`, with one client; its root.
  fs::path make_cabinet(const fs::path& parent, const std::string& name) {
    fs::create_directories(parent);
    auto created = call("studio_create_cabinet", R"({"parentPath":")" + parent.string() + R"(","name":")" + name +
                                                     R"(","practiceLocale":"ro-RO"})");
    EXPECT_EQ(created.status, 200) << created.body;
    const fs::path root = parent / name;
    EXPECT_EQ(call("studio_create_client", at(root) + R"(,"name":"Acme"})").status, 200);
    return root;
  }

  static std::string at(const fs::path& root) { return R"({"cabinetRoot":")" + root.string() + "\""; }

  AppSandbox sandbox_;
  AppProcess core_{sandbox_, {}};
  std::optional<AppProcess::Bridge> bridge_;
};

// A restore swapped the backup in as the folder's `Quillarbor` and only then
// found no cabinet there, so the user's own folder of that name was lost.
// Whatever the loading of the cabinet refuses now refuses before the swap.
TEST_F(StudioRefusalsBridgeTest, ARestoreThatTheCabinetWouldRefuseLeavesTheFolderByteForByte) {
  const fs::path backup = sandbox_.root() / "any folder";
  fs::create_directories(backup / "clients");
  write_text_file(backup / "clients" / "Other.json", "{}");
  struct Case {
    std::string name;
    std::function<fs::path()> arrange;  // the cabinet root asked for
    std::function<std::string(const fs::path&)> refusal_start;
  };
  const Case cases[] = {
      {"a folder that holds no cabinet",
       [&] {
         const fs::path folder = sandbox_.root() / "F";
         fs::create_directories(folder / "Quillarbor" / "notes");
         write_text_file(folder / "Quillarbor" / "precious.md", "# mine\n");
         write_text_file(folder / "Quillarbor" / "notes" / "a.txt", "a\n");
         write_text_file(folder / "letter.txt", "dear\n");
         return folder;
       },
       no_cabinet_at},
      {"a cabinet whose record does not parse",
       [&] {
         const fs::path root = make_cabinet(sandbox_.root() / "damaged", "Cabinet");
         write_text_file(root / "Quillarbor" / "precious.md", "# mine\n");
         write_text_file(root / "cabinet.json", "{");
         return root;
       },
       [](const fs::path& root) { return "\"Failed to parse cabinet.json at " + (root / "cabinet.json").string(); }},
      {"a cabinet one of whose clients does not parse",
       [&] {
         const fs::path root = make_cabinet(sandbox_.root() / "bad client", "Cabinet");
         write_text_file(root / "Acme" / "client.json", "{");
         return root;
       },
       [](const fs::path& root) {
         return "\"Failed to parse client.json at " + (root / "Acme" / "client.json").string();
       }},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const fs::path root = test_case.arrange();
    const auto before = tree_of(root);

    auto reply = call("studio_restore_backup", at(root) + R"(,"backupPath":")" + backup.string() + R"("})");
    EXPECT_EQ(reply.status, 422);
    EXPECT_TRUE(reply.body.starts_with(test_case.refusal_start(root))) << reply.body;
    EXPECT_EQ(changed_entries(before, tree_of(root)), std::vector<std::string>{});
  }

  // Once the folder holds a cabinet, the same plain folder is restored.
  const fs::path root = make_cabinet(sandbox_.root() / "whole", "Cabinet");
  auto restored = call("studio_restore_backup", at(root) + R"(,"backupPath":")" + backup.string() + R"("})");
  EXPECT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(lib::testing::read_text_file(root / "Quillarbor" / "clients" / "Other.json"), "{}");
  EXPECT_FALSE(fs::exists(root / "Quillarbor" / "clients" / "Acme.json"));
}

// A cabinet whose record is gone (removed by hand or by a sync tool) is
// still worked in by every command that never reads the record: they used to
// refuse it as a folder that holds no cabinet.
TEST_F(StudioRefusalsBridgeTest, CommandsThatNeverReadTheCabinetRecordWorkWithoutIt) {
  // What a cabinet leaves when its record is gone: a client with its fiche,
  // a trashed one, a vault missing some of its folders, a folder to import.
  const fs::path folder = make_cabinet(sandbox_.root(), "F");
  ASSERT_EQ(call("studio_create_client", at(folder) + R"(,"name":"Beta"})").status, 200);
  ASSERT_EQ(call("studio_trash_client", at(folder) + R"(,"folderName":"Beta"})").status, 200);
  // A document with its history, and one template the cabinet had.
  write_text_file(folder / "Acme" / "doc.docx", "draft\n");
  ASSERT_EQ(call("studio_save_version", at(folder) + R"(,"clientName":"Acme","fileName":"doc.docx","label":"v"})").status,
            200);
  const std::string kept_template = lib::testing::read_text_file(folder / "_templates" / "notificare.docx");
  write_text_file(sandbox_.root() / "offer.docx", "offer\n");
  fs::remove(folder / "cabinet.json");
  fs::remove_all(folder / "_templates");
  fs::create_directories(folder / "_templates");
  write_text_file(folder / "_templates" / "t.docx", kept_template);
  fs::remove_all(folder / "Quillarbor" / "research");
  fs::create_directories(folder / "Loose");
  write_text_file(folder / "Loose" / "letter.txt", "dear\n");
  const fs::path backups = sandbox_.root() / "backups";

  struct Case {
    std::string command;
    std::string arguments;  // after cabinetRoot
  };
  const std::string acme_document = R"(,"clientName":"Acme","fileName":"doc.docx")";
  const Case cases[] = {
      {"studio_add_template", R"(,"srcPath":")" + (sandbox_.root() / "offer.docx").string() + R"(","destName":"offer")"},
      {"studio_save_version", acme_document + R"(,"label":"again")"},
      {"studio_restore_version", acme_document + R"(,"versionId":"1")"},
      {"studio_update_client", R"(,"clientName":"Acme","patch":{"notes":"n"})"},
      {"studio_generate_document", R"(,"clientName":"Acme","caseSlug":null,"templateName":"t","extraFields":{})"},
      {"studio_delete_template", R"(,"name":"t")"},
      {"studio_watch_cabinet", ""},
      {"studio_ensure_research", ""},
      {"studio_ignore_folder", R"(,"folderPath":")" + (folder / "Elsewhere").string() + "\""},
      {"studio_import_folder", R"(,"folderPath":")" + (folder / "Loose").string() + "\""},
      {"studio_run_backup", R"(,"backupRoot":")" + backups.string() + "\""},
      {"studio_archive_client", R"(,"folderName":"Acme","archived":true)"},
      {"studio_trash_client", R"(,"folderName":"Acme")"},
      {"studio_restore_trashed", R"(,"folderName":"Beta")"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.command);
    auto reply = call(test_case.command, at(folder) + test_case.arguments + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  EXPECT_TRUE(fs::exists(folder / "_templates" / "offer.docx"));
  EXPECT_FALSE(fs::exists(folder / "_templates" / "t.docx"));
  EXPECT_TRUE(fs::is_directory(folder / "Quillarbor" / "research"));
  EXPECT_TRUE(fs::exists(folder / "Quillarbor" / "clients" / "Loose.json"));
  EXPECT_TRUE(fs::exists(folder / "Quillarbor" / "trash" / "Acme.json"));
  EXPECT_TRUE(fs::exists(folder / "Quillarbor" / "clients" / "Beta.json"));
  EXPECT_FALSE(fs::exists(folder / "cabinet.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);
}

// In a cabinet, these refusals came after the vault or a first fiche had
// been written.
TEST_F(StudioRefusalsBridgeTest, ACabinetsRefusalsComeBeforeItsFirstChange) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::string command;
    std::function<std::string(const fs::path&)> arguments;  // after cabinetRoot
    std::function<std::string(const fs::path&)> refusal_part;
  };
  const Case cases[] = {
      {"importing a file into a cabinet without a vault",
       [](const fs::path& root) {
         fs::remove_all(root / "Quillarbor");
         write_text_file(root / "note.txt", "x");
       },
       "studio_import_folder",
       [](const fs::path& root) { return R"(,"folderPath":")" + (root / "note.txt").string() + "\""; },
       [](const fs::path&) { return std::string("\"That path is not a folder.\""); }},
      {"ignoring a folder while the ignored list does not parse",
       [](const fs::path& root) {
         fs::remove_all(root / "Quillarbor" / "research");
         write_text_file(root / "Quillarbor" / "ignored.json", "[1");
       },
       "studio_ignore_folder", [](const fs::path& root) { return R"(,"folderPath":")" + root.string() + "/x\""; },
       [](const fs::path& root) {
         return "\"Failed to parse ignored.json at " + (root / "Quillarbor" / "ignored.json").string();
       }},
      // Folders are taken in the order the system lists them: with three
      // refused among nine, one that can be imported is almost surely first.
      {"importing a parent folder some of whose folders have names the system reserves",
       [](const fs::path& root) {
         for (const char* name : {"COM1", "LPT1", "NUL", "One", "Two", "Three", "Four", "Five", "Six"}) {
           fs::create_directories(root / "parent" / name);
         }
       },
       "studio_import_parent",
       [](const fs::path& root) { return R"(,"parentPath":")" + (root / "parent").string() + "\""; },
       [](const fs::path&) { return std::string("' is a reserved name on this system.\""); }},
  };
  int run = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const fs::path root = make_cabinet(sandbox_.root() / std::to_string(++run), "Cabinet");
    test_case.arrange(root);
    const auto before = tree_of(root);

    auto reply = call(test_case.command, at(root) + test_case.arguments(root) + "}");
    EXPECT_EQ(reply.status, 422);
    EXPECT_THAT(reply.body, HasSubstr(test_case.refusal_part(root)));
    EXPECT_EQ(changed_entries(before, tree_of(root)), std::vector<std::string>{});
  }
}

// A backup swapped its copy in over whatever held today's name, so a folder
// of the user's named with today's date was deleted. Only a backup the studio
// made (its marker inside) is replaced; anything else is refused before
// anything is written.
TEST_F(StudioRefusalsBridgeTest, ABackupLeavesTodaysFolderItDidNotMakeByteForByte) {
  const fs::path root = make_cabinet(sandbox_.root() / "cabinet", "Cabinet");
  const std::string day = practice::today_local_date();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;  // given today's path
  };
  const Case cases[] = {
      {"a folder of the user's",
       [](const fs::path& todays) {
         fs::create_directories(todays / "notes");
         write_text_file(todays / "mine.txt", "mine\n");
         write_text_file(todays / "notes" / "a.txt", "a\n");
       }},
      {"a file",
       [](const fs::path& todays) {
         fs::create_directories(todays.parent_path());
         write_text_file(todays, "not a folder\n");
       }},
  };
  int run = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const fs::path backups = sandbox_.root() / ("backups " + std::to_string(++run));
    const fs::path todays = backups / day;
    test_case.arrange(todays);
    fs::create_directories(backups / "2020-01-01");
    write_text_file(backups / "2020-01-01" / "old.txt", "old\n");
    const auto before = tree_of(backups);
    const auto vault = tree_of(root / "Quillarbor");

    auto reply = call("studio_run_backup", at(root) + R"(,"backupRoot":")" + backups.string() + R"("})");
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, "\"Today's backup folder " + todays.string() +
                              " was not made by Quillarbor. Move or rename it, then run the backup again.\"");
    EXPECT_EQ(changed_entries(before, tree_of(backups)), std::vector<std::string>{});
    EXPECT_EQ(changed_entries(vault, tree_of(root / "Quillarbor")), std::vector<std::string>{});
  }

  // Moved away, the folder keeps its content; the day's backup is made and
  // a second run replaces that one, the studio's own.
  const fs::path backups = sandbox_.root() / "backups 1";
  fs::rename(backups / day, backups / "mine");
  for (int i = 0; i < 2; ++i) {
    auto made = call("studio_run_backup", at(root) + R"(,"backupRoot":")" + backups.string() + R"("})");
    EXPECT_EQ(made.status, 200) << made.body;
  }
  EXPECT_TRUE(fs::exists(backups / day / ".quillarbor-backup"));
  EXPECT_EQ(lib::testing::read_text_file(backups / "mine" / "mine.txt"), "mine\n");
  EXPECT_EQ(lib::testing::read_text_file(backups / "2020-01-01" / "old.txt"), "old\n");
}

// Creating or importing a client under the name of a trashed one wrote the
// new client into the trash, over the trashed fiche: the trashed client's
// notes were lost and the new client was no active client. The trashed fiche
// now stays byte for byte, the new client is active and unarchived, and a
// restore that would replace it is refused.
TEST_F(StudioRefusalsBridgeTest, ANewClientUnderATrashedNameLeavesTheTrashedFiche) {
  struct Case {
    std::string name;
    std::function<qz::testing::HttpReply(const fs::path&)> make_again;  // given the cabinet root
  };
  const Case cases[] = {
      {"created after its folder was deleted",
       [&](const fs::path& root) {
         fs::remove_all(root / "Alpha");
         return call("studio_create_client", at(root) + R"(,"name":"Alpha"})");
       }},
      {"imported from its folder",
       [&](const fs::path& root) {
         return call("studio_import_folder", at(root) + R"(,"folderPath":")" + (root / "Alpha").string() + R"("})");
       }},
      {"imported with a parent folder",
       [&](const fs::path& root) {
         fs::create_directories(root.parent_path() / "elsewhere" / "Alpha");
         return call("studio_import_parent",
                     at(root) + R"(,"parentPath":")" + (root.parent_path() / "elsewhere").string() + R"("})");
       }},
      {"accepted from the cabinet watch",
       [&](const fs::path& root) {
         fs::remove_all(root / "Alpha");
         fs::create_directories(root / "Alpha");
         auto filed = call("studio_watch_cabinet", at(root) + "}");
         EXPECT_EQ(filed.status, 200) << filed.body;
         auto items = json::parse(filed.body);
         const json::Value* item = items && items->as_array() && !items->as_array()->empty()
                                       ? &items->as_array()->front()
                                       : nullptr;
         if (item == nullptr) return filed;
         return call("studio_accept_folder_client",
                     at(root) + R"(,"id":")" + *item->find("id")->as_string() + R"("})");
       }},
  };
  int run = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const fs::path root = make_cabinet(sandbox_.root() / ("trash " + std::to_string(++run)), "Cabinet");
    ASSERT_EQ(call("studio_create_client", at(root) + R"(,"name":"Alpha"})").status, 200);
    ASSERT_EQ(call("studio_update_client", at(root) + R"(,"clientName":"Alpha","patch":{"notes":"precious notes"}})")
                  .status,
              200);
    ASSERT_EQ(call("studio_archive_client", at(root) + R"(,"folderName":"Alpha","archived":true})").status, 200);
    ASSERT_EQ(call("studio_trash_client", at(root) + R"(,"folderName":"Alpha"})").status, 200);
    const fs::path trashed = root / "Quillarbor" / "trash" / "Alpha.json";
    const std::string in_trash = lib::testing::read_text_file(trashed);
    const std::string old_id = *json::parse(in_trash)->find("id")->as_string();

    auto made = test_case.make_again(root);
    ASSERT_EQ(made.status, 200) << made.body;
    auto answer = json::parse(made.body).value();
    const json::Value& detail = answer.as_array() ? answer.as_array()->front() : answer;
    const std::string new_id = *detail.find("client")->find("id")->as_string();
    EXPECT_NE(new_id, old_id);

    EXPECT_EQ(lib::testing::read_text_file(trashed), in_trash);
    auto active = json::parse(lib::testing::read_text_file(root / "Quillarbor" / "clients" / "Alpha.json"));
    if (!active.has_value()) {
      ADD_FAILURE() << "no active fiche";
      continue;
    }
    EXPECT_EQ(*active->find("id")->as_string(), new_id);
    EXPECT_TRUE(active->find("trashedAt")->is_null());
    EXPECT_EQ(active->find("archived")->as_bool(), std::optional<bool>(false));

    auto restored = call("studio_restore_trashed", at(root) + R"(,"folderName":"Alpha"})");
    EXPECT_EQ(restored.status, 422);
    EXPECT_EQ(restored.body, R"("An active client holds the name 'Alpha': the trashed fiche was not restored over it.")");
    EXPECT_EQ(lib::testing::read_text_file(trashed), in_trash);
    EXPECT_EQ(*json::parse(lib::testing::read_text_file(root / "Quillarbor" / "clients" / "Alpha.json"))
                   ->find("id")
                   ->as_string(),
              new_id);
  }
}

// A document or template name must be one component. "//dir/name" was read as
// one share prefix, and joined to the client folder it is an absolute path: a
// save copied the file it names into the client's history and a restore wrote
// over it. Every such name is refused before anything is looked up, and
// nothing in the cabinet changes.
TEST_F(StudioRefusalsBridgeTest, ANameOfMoreThanOneComponentIsRefusedAndReachesNothing) {
  const fs::path root = make_cabinet(sandbox_.root() / "names", "Cabinet");
  const fs::path source = sandbox_.root() / "source.docx";
  write_text_file(source, "source\n");
  write_text_file(root / "p.docx", "beside the client\n");
  write_text_file(root / "Acme" / "p.docx", "inside\n");
  ASSERT_EQ(call("studio_save_version", at(root) + R"(,"clientName":"Acme","fileName":"p.docx","label":"v"})").status,
            200);
  const auto before = tree_of(root);

  const std::string names[] = {"//p.docx",  "//dir/p.docx",   "\\\\p.docx", "/p.docx",
                               "../p.docx", "a/../../p.docx", "C:p.docx"};
  struct Command {
    std::string name;
    std::string name_key;
    json::Object rest;
    std::string refusal;
  };
  const Command commands[] = {
      {"studio_list_history", "fileName", {{"clientName", json::Value("Acme")}}, "Invalid document name."},
      {"studio_save_version",
       "fileName",
       {{"clientName", json::Value("Acme")}, {"label", json::Value("x")}},
       "Invalid document name."},
      {"studio_restore_version",
       "fileName",
       {{"clientName", json::Value("Acme")}, {"versionId", json::Value("1")}},
       "Invalid document name."},
      {"studio_add_template",
       "destName",
       {{"srcPath", json::Value(source.string())}},
       "Invalid template name."},
      {"studio_delete_template", "name", {}, "Invalid template name."},
      {"studio_scan_placeholders", "name", {}, "Invalid template name."},
      {"studio_generate_document",
       "templateName",
       {{"clientName", json::Value("Acme")}, {"caseSlug", json::Value()}, {"extraFields", json::Value(json::Object{})}},
       "Invalid template name."},
  };
  for (const auto& command : commands) {
    for (const auto& name : names) {
      SCOPED_TRACE(command.name + " " + name);
      json::Object arguments = command.rest;
      arguments.insert_or_assign("cabinetRoot", json::Value(root.string()));
      arguments.insert_or_assign(command.name_key, json::Value(name));
      auto reply = call(command.name, json::to_string(json::Value(std::move(arguments))));
      EXPECT_EQ(reply.status, 422);
      EXPECT_EQ(reply.body, json::to_string(json::Value(command.refusal)));
    }
  }
  EXPECT_EQ(changed_entries(before, tree_of(root)), std::vector<std::string>{});
}

}  // namespace
}  // namespace qz::lib::studio_refusals_bridge_test
