#include "settings/settings_store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "settings/approved_tools.hpp"
#include "settings/narrow_readers.hpp"
#include "settings/settings_cache.hpp"
#include "settings/settings_document.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_save.hpp"
#include "storage/secret_box/secret_box.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::settings {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using qz::testing::read_text_file;
using qz::testing::ScopedEnv;
using qz::testing::ScopedTempDir;

// Every test has its own data folder (and so its own key file).
class SettingsStoreTest : public ::testing::Test {
 protected:
  ScopedTempDir temp_;
  ScopedEnv data_dir_{"QUILLARBOR_APP_DATA_DIR", temp_.path().string()};
  std::filesystem::path path_ = temp_.path() / "settings.json";

  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  json::Value stored() { return *json::parse(read_text_file(path_)); }
  ino_t inode() {
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto loaded = load_app_settings();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(*loaded, default_app_settings());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "settings.lock"));
}

// Plain keys and the Rirud-Uvi marker are migrated by one rewrite; the
// next load changes nothing.
TEST_F(SettingsStoreTest, MigrationsRewriteOnce) {
  write(R"({"apiKeys":{"anthropic":"sk-1","empty":""},"rirudUviEnabled":true,"language":" DE "})");
  auto loaded = load_app_settings();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->api_keys, (TextMap{{"anthropic", "sk-1"}}));
  EXPECT_TRUE(loaded->api_keys_encrypted.empty());
  EXPECT_FALSE(loaded->rirud_uvi_enabled);
  EXPECT_TRUE(loaded->rirud_uvi_opt_in_migrated);
  EXPECT_EQ(loaded->language, "de");

  const json::Value file = stored();
  EXPECT_EQ(file.find("apiKeys")->as_object()->size(), 0u);
  ASSERT_NE(file.find("apiKeysEncrypted"), nullptr);
  EXPECT_EQ(file.find("apiKeysEncrypted")->as_object()->size(), 1u);
  EXPECT_EQ(read_text_file(path_).find("sk-1"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const ino_t first = inode();
  auto again = load_app_settings();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->api_keys, loaded->api_keys);
  EXPECT_EQ(inode(), first);
}

// A legacy documentation prompt is replaced; one edited by a byte stays.
TEST_F(SettingsStoreTest, UntouchedLegacyPromptsAreReplaced) {
  const std::string legacy(legacy_documentation_prompts().at("coding"));
  json::Object prompts{{"coding", json::Value(legacy)}, {"deployment", json::Value(legacy + " ")}};
  json::Object document{{"documentationPrompts", json::Value(prompts)}, {"rirudUviOptInMigrated", true}};
  write(json::to_string(json::Value(document)));
  auto loaded = load_app_settings();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->documentation_prompts.at("coding"), default_documentation_prompts().at("coding"));
  EXPECT_EQ(loaded->documentation_prompts.at("deployment"), legacy + " ");
}

// A sealed key that no longer opens is kept sealed through a save instead
// of being lost; setting that provider again replaces it.
TEST_F(SettingsStoreTest, UndecryptableKeySurvivesASave) {
  write(R"({"apiKeysEncrypted":{"gone":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},"rirudUviOptInMigrated":true})");
  auto loaded = load_app_settings();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_TRUE(loaded->api_keys.empty());
  AppSettings incoming = *loaded;
  incoming.api_keys_encrypted.clear();  // the interface may send it back without it
  incoming.api_keys["openai"] = "sk-2";
  ASSERT_THAT(save_app_settings(path_, incoming), IsOk());
  const json::Value file = stored();
  const json::Value* sealed = file.find("apiKeysEncrypted");
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(*sealed->find("gone"), json::Value("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  auto reloaded = load_app_settings();
  ASSERT_THAT(reloaded, IsOk());
  EXPECT_EQ(reloaded->api_keys, (TextMap{{"openai", "sk-2"}}));

  incoming = *reloaded;
  incoming.api_keys["gone"] = "sk-new";
  ASSERT_THAT(save_app_settings(path_, incoming), IsOk());
  EXPECT_EQ(load_app_settings()->api_keys, (TextMap{{"gone", "sk-new"}, {"openai", "sk-2"}}));
}

// Only a missing file counts as missing: a link loop or an unreadable
// file fails the load instead of yielding defaults that a save would write.
TEST_F(SettingsStoreTest, UnreadableFileFailsTheLoad) {
  std::filesystem::create_symlink("settings.json", path_);
  auto loaded = load_app_settings();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error(), ::testing::HasSubstr("Too many levels of symbolic links"));
  std::filesystem::remove(path_);
  write("{\"theme\":");
  EXPECT_THAT(load_app_settings(), HasError("EOF while parsing a value at line 1 column 9"));
  write("");
  EXPECT_THAT(load_app_settings(), HasError("EOF while parsing a value at line 1 column 0"));
}

// A write whose rename fails answers the system's text alone, as a save or
// the migrations' warning pass it on, and takes its temporary away again.
TEST_F(SettingsStoreTest, AFailedRenameAnswersTheSystemsTextAlone) {
  std::filesystem::create_directories(path_ / "inside");
  EXPECT_THAT(write_settings_file(path_, default_app_settings()), HasError("Is a directory (os error 21)"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

struct SaveCase {
  const char* name;
  std::optional<std::string> stored_root;
  std::optional<std::string> incoming_root;
  std::vector<std::string> incoming_managed;
  std::optional<std::string> expect_root;
  std::vector<std::string> expect_managed;
  const char* error;
};

// The save's carry-overs of worktree locations: "/" and relative locations
// are refused, a changed location is created and the old one kept as a
// managed root.
TEST_F(SettingsStoreTest, SaveSettlesWorktreeLocations) {
  const std::string base = temp_.path().string();
  const std::vector<SaveCase> cases = {
      {"root refused", std::nullopt, "/", {}, std::nullopt, {}, "The isolated workspace location must be an absolute, dedicated directory"},
      {"relative refused", std::nullopt, "trees", {}, std::nullopt, {}, "The isolated workspace location must be an absolute, dedicated directory"},
      {"blank is absent", std::nullopt, "  ", {}, std::nullopt, {}, nullptr},
      {"new location", std::nullopt, "  " + base + "/new  ", {}, base + "/new", {}, nullptr},
      {"changed keeps old", base + "/old", base + "/new", {}, base + "/new", {base + "/old"}, nullptr},
      {"same location", base + "/old", base + "/old/", {}, base + "/old/", {}, nullptr},
      {"cleared keeps old", base + "/old", std::nullopt, {}, std::nullopt, {base + "/old"}, nullptr},
      {"managed cleaned", std::nullopt, "/srv/x", {"/srv/x", "rel", "/", "/srv/a", "/srv/a/"}, "/srv/x", {"/srv/a"}, nullptr},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    AppSettings stored_settings = default_app_settings();
    stored_settings.isolated_worktree_root = c.stored_root;
    stored_settings.approved_tools_by_project = {{"/p", {"Bash"}}};
    stored_settings.agent_display_order = {"codex"};
    stored_settings.unknown_keys = {{"kept", json::Value(1)}, {"both", json::Value("stored")}};
    ASSERT_THAT(write_settings_file(path_, stored_settings), IsOk());

    AppSettings incoming;
    incoming.isolated_worktree_root = c.incoming_root;
    incoming.managed_worktree_roots = c.incoming_managed;
    incoming.unknown_keys = {{"both", json::Value("incoming")}};
    incoming.project_context.automatic_context_budget_chars = 100;
    auto saved = save_app_settings(path_, incoming);
    if (c.error != nullptr) {
      EXPECT_THAT(saved, HasError(c.error));
      continue;
    }
    ASSERT_THAT(saved, IsOk());
    auto loaded = load_app_settings();
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->isolated_worktree_root, c.expect_root);
    EXPECT_EQ(loaded->managed_worktree_roots, c.expect_managed);
    // Only a changed location is created; an unchanged one is not checked on disk.
    if (c.expect_root && c.expect_root->starts_with(base)) {
      EXPECT_EQ(std::filesystem::is_directory(*c.expect_root), !c.stored_root || path_comparison_key(*c.stored_root) != path_comparison_key(*c.expect_root));
    }
    EXPECT_EQ(loaded->approved_tools_by_project, stored_settings.approved_tools_by_project);
    EXPECT_EQ(loaded->agent_display_order, std::vector<std::string>{"codex"});
    EXPECT_EQ(loaded->unknown_keys.at("kept"), json::Value(1));
    EXPECT_EQ(loaded->unknown_keys.at("both"), json::Value("incoming"));
    EXPECT_EQ(loaded->project_context.automatic_context_budget_chars, 2000u);
  }
}

struct ToolCase {
  const char* name;
  ProjectApprovedToolsMutation mutation;
  const char* error;
  TextListMap expect;
};

TEST(ApprovedTools, Actions) {
  const std::string long_name(1025, 'x');
  const std::vector<ToolCase> cases = {
      {"grant new", {"grant", "Read", {}}, nullptr, {{"/p", {"Bash", "Read"}}}},
      {"grant again", {"grant", "Bash", {}}, nullptr, {{"/p", {"Bash"}}}},
      {"grant blank", {"grant", "  ", {}}, "Approved tool name must not be empty", {}},
      {"grant too long", {"grant", long_name, {}}, "Approved tool name is too long", {}},
      {"grant without name", {"grant", {}, {}}, "Grant requires a tool name", {}},
      {"remove last", {"removeTool", "Bash", {}}, nullptr, {}},
      {"remove without name", {"removeTool", {}, {}}, "Remove-tool requires a tool name", {}},
      {"replace dedups", {"replace", {}, std::vector<std::string>{"A", "B", "A"}}, nullptr, {{"/p", {"A", "B"}}}},
      {"replace empty", {"replace", {}, std::vector<std::string>{}}, nullptr, {}},
      {"replace too many", {"replace", {}, std::vector<std::string>(1025, "A")}, "Too many approved tools for one project", {}},
      {"replace without list", {"replace", {}, {}}, "Replace requires a tool list", {}},
      {"clear", {"clear", {}, {}}, nullptr, {}},
      {"capitalised", {"Grant", "Read", {}}, "Unknown project approval mutation", {}},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextListMap approved{{"/p", {"Bash"}}};
    auto applied = apply_approved_tools_mutation(approved, "/p", c.mutation);
    if (c.error != nullptr) {
      EXPECT_THAT(applied, HasError(c.error));
    } else {
      ASSERT_THAT(applied, IsOk());
      EXPECT_EQ(approved, c.expect);
    }
  }
  TextListMap full{{"/p", std::vector<std::string>(1024, "")}};
  for (std::size_t i = 0; i < 1024; ++i) full["/p"][i] = "t" + std::to_string(i);
  EXPECT_THAT(apply_approved_tools_mutation(full, "/p", {"grant", "new", {}}),
              HasError("Too many approved tools for one project"));
  EXPECT_THAT(apply_approved_tools_mutation(full, "/p", {"grant", "t5", {}}), IsOk());
}

TEST_F(SettingsStoreTest, MutationStoresEvenWhenUnchanged) {
  EXPECT_THAT(mutate_approved_tools(path_, std::string(32769, 'p'), {"clear", {}, {}}),
              HasError("Project approval path is too long"));
  EXPECT_THAT(mutate_approved_tools(path_, " ", {"clear", {}, {}}), HasError("Project approval path must not be empty"));
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto reply = mutate_approved_tools(path_, "/p", {"grant", "Bash", {}});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply, (TextListMap{{"/p", {"Bash"}}}));
  const ino_t first = inode();
  ASSERT_THAT(mutate_approved_tools(path_, "/p", {"grant", "Bash", {}}), IsOk());
  EXPECT_NE(inode(), first);
  EXPECT_EQ(load_app_settings()->approved_tools_by_project, *reply);
}

// A settings operation left by an exception poisons the settings lock, and
// every later load fails with its text, also one that the kept document of
// an unchanged file could have answered. In a child: the lock stays poisoned
// for the rest of the process.
TEST_F(SettingsStoreTest, APoisonedLockFailsEveryLaterLoad) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!load_app_settings().has_value()) ::_exit(2);
    try {
      (void)with_settings_locks(path_, []() -> Result<void, std::string> { throw std::runtime_error("inside"); });
    } catch (const std::runtime_error&) {
    }
    auto after = load_app_settings();
    if (after.has_value()) ::_exit(3);
    ::_exit(after.error() == kSettingsLockPoisonedText ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the first load failed, 3: the kept document answered, 4: another error";
}

// The cross-process lock: a child holding it delays a load, and a second
// open in this process waits too, each until the holder lets go; a child
// spawned while the lock is held does not keep it.
TEST_F(SettingsStoreTest, SettingsLockExcludesOtherHolders) {
  // An open of the lock on another thread, still waiting after a moment.
  const auto waiting_open = [](const std::filesystem::path& path) {
    auto pending = std::async(std::launch::async, [path] { return lock_settings_file(path); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    return pending;
  };
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = lock_settings_file(path_);
    char byte = lock.has_value() ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    if (::read(release[0], &byte, 1) < 0) ::_exit(3);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  auto locked_out = std::async(std::launch::async, [this] {
    return with_settings_locks(path_, [] { return Result<void, std::string>(); });
  });
  EXPECT_EQ(locked_out.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  EXPECT_THAT(locked_out.get(), IsOk());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // In-process: a second open waits while the first is held.
  std::optional<SettingsFileLock> held(*lock_settings_file(path_));
  auto second = waiting_open(path_);
  // A child spawned now does not inherit the lock.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until its exec the child holds every descriptor of ours, the lock's too;
  // on a busy machine that moment can last.
  const auto exec_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < exec_by) {
    std::error_code unreadable;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", unreadable);
    if (!unreadable && program.filename() == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.reset();
  // The limit only ends a hang: a sleeper that kept the lock is killed, so
  // the waiting open can end.
  const bool taken = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
  ASSERT_TRUE(taken) << "the lock outlived its holder in a child";
  EXPECT_THAT(second.get(), IsOk());

  // Another settings path has its own lock file, beside it; asking for this
  // path again finds this one's.
  {
    std::optional<SettingsFileLock> again(*lock_settings_file(path_));
    const auto other = temp_.path() / "other" / "settings.json";
    EXPECT_THAT(lock_settings_file(other), IsOk());
    EXPECT_TRUE(std::filesystem::is_regular_file(temp_.path() / "other" / "settings.lock"));
    auto same = waiting_open(path_);
    again.reset();
    EXPECT_THAT(same.get(), IsOk());
  }

  // A load that must read meets an unusable lock file; the file's new
  // version here makes the kept defaults stale.
  std::filesystem::remove(temp_.path() / "settings.lock");
  std::filesystem::create_directory(temp_.path() / "settings.lock");
  write(R"({"rirudUviOptInMigrated":true})");
  EXPECT_THAT(load_app_settings(), HasError("Could not lock settings: Is a directory (os error 21)"));
}

// A document kept for an unchanged file does not spare a load the locks: the
// load waits for another holder and fails as the lock file fails.
TEST_F(SettingsStoreTest, AKeptDocumentIsAnsweredOnlyUnderTheLocks) {
  write(R"({"rirudUviOptInMigrated":true,"theme":"kept"})");
  ASSERT_THAT(load_app_settings(), IsOk());
  // As if the file had been still for long: the load keeps what it read.
  auto kept = load_shared_app_settings();
  ASSERT_THAT(kept, IsOk());
  remember_settings(path_, *settings_file_version(path_), *kept,
                    std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_NE(cached_settings(path_, *settings_file_version(path_)), nullptr);

  std::optional<SettingsFileLock> held(*lock_settings_file(path_));
  auto load = std::async(std::launch::async, [] { return load_app_settings(); });
  EXPECT_EQ(load.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held.reset();
  auto loaded = load.get();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->theme, "kept");

  std::filesystem::remove(temp_.path() / "settings.lock");
  std::filesystem::create_directory(temp_.path() / "settings.lock");
  EXPECT_THAT(load_app_settings(), HasError("Could not lock settings: Is a directory (os error 21)"));
}

// A read that warns is not kept: a sealed key that does not open is reported
// at every load of the unchanged file, not only at the first.
TEST_F(SettingsStoreTest, AReadThatWarnsIsReadAgainAtEveryLoad) {
  write(R"({"rirudUviOptInMigrated":true,"apiKeysEncrypted":{"gone":"@@@"}})");
  // Past the time after which an unchanged file is trusted by its stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  log::testing::CaptureLogs logs;
  ASSERT_THAT(load_app_settings(), IsOk());
  ASSERT_THAT(load_app_settings(), IsOk());
  const auto lines = logs.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "decrypt failed for api key 'gone': base64 decode failed"), 2);
}

TEST_F(SettingsStoreTest, NarrowReaders) {
  EXPECT_TRUE(read_supervised_git_integration_switch().is_off());
  AppSettings settings = default_app_settings();
  settings.supervised_git_integration = true;
  settings.isolated_worktree_root = "  /srv/trees  ";
  settings.managed_worktree_roots = {"/srv/a", "rel", "/", " /srv/b"};
  ASSERT_THAT(store_app_settings(path_, settings), IsOk());
  EXPECT_TRUE(read_supervised_git_integration_switch().is_on());
  const WorktreeStorageSettings roots = read_isolated_worktree_storage_settings();
  EXPECT_EQ(roots.isolated_worktree_root, "/srv/trees");
  EXPECT_EQ(roots.managed_worktree_roots, (std::vector<std::string>{"/srv/a"}));

  write(R"({"duo":"not a section","supervisedGitIntegration":false})");
  EXPECT_TRUE(read_supervised_git_integration_switch().is_on());  // cached until the next write
  reset_supervised_git_switch_cache();
  EXPECT_TRUE(read_supervised_git_integration_switch().is_off());
  write("{");
  EXPECT_FALSE(read_isolated_worktree_storage_settings().isolated_worktree_root.has_value());
}

// The roots' reader warns about a file that is there and does not read, and
// takes one whose metadata cannot be read (a link loop) for a missing file.
TEST_F(SettingsStoreTest, WorktreeRootsReaderWarnsOnlyAboutAFileThatIsThere) {
  struct Case {
    const char* name;
    std::function<void()> make;
    int warnings;
  };
  const std::vector<Case> cases{
      {"not JSON", [&] { write("{"); }, 1},
      {"a link loop",
       [&] {
         std::filesystem::remove(path_);
         std::filesystem::create_symlink(path_.filename(), path_);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    log::testing::CaptureLogs logs;
    EXPECT_FALSE(read_isolated_worktree_storage_settings().isolated_worktree_root.has_value());
    const auto lines = logs.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& m) {
                              return m.starts_with("could not read isolated-worktree storage settings: ");
                            }),
              c.warnings);
  }
}

// A settings.json that exists but cannot be read is neither on nor off: the
// guards must not take it for "off". The answer (and its one warning) is kept
// until the next write.
TEST_F(SettingsStoreTest, UnreadableSwitchIsItsOwnState) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* error_part;
  };
  const std::vector<Case> cases{
      {"not JSON", [&] { write("{"); }, ""},
      {"a directory",
       [&] {
         std::filesystem::remove(path_);
         std::filesystem::create_directory(path_);
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    reset_supervised_git_switch_cache();
    log::testing::CaptureLogs logs;
    const SupervisedGitSwitch first = read_supervised_git_integration_switch();
    EXPECT_TRUE(first.is_unreadable());
    EXPECT_FALSE(first.is_off());
    EXPECT_FALSE(first.read_error.empty());
    EXPECT_THAT(first.read_error, ::testing::HasSubstr(c.error_part));
    EXPECT_EQ(read_supervised_git_integration_switch(), first);
    const auto warnings = logs.messages();
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& m) {
                              return m.starts_with("could not read the supervised Git integration switch: ");
                            }),
              1);
  }
}

}  // namespace
}  // namespace qz::settings
