// The status rows in a real main database and the sealed secret file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/json/codec.hpp"
#include "preflight/secret_store.hpp"
#include "preflight/status_store.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preflight {
namespace {

using ::testing::HasSubstr;

// The directory is declared before the database, so members are destroyed in the order that closes
// the database first and removes its folder afterwards.
class StatusStoreTest : public ::testing::Test {
 protected:
  StatusStoreTest() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_ = std::make_unique<storage::Database>(std::move(*opened));
  }

  // Leaves the catalog reference and the skip acknowledgement at their defaults. The verdict test
  // relies on that: storing such a row over an acknowledged one takes the acknowledgement away.
  PreflightCapabilityStatus row(std::string project, std::string capability, CapabilityState state) {
    PreflightCapabilityStatus status;
    status.project_id = std::move(project);
    status.capability_id = std::move(capability);
    status.state = state;
    status.last_checked = 5;
    return status;
  }

  void write_manifest(std::string_view capabilities) {
    // The temporary directory doubles as the project path. Entries passed in must start with two
    // blanks and a dash to fall under `capabilities:`.
    qz::testing::write_text_file(dir_.path() / "preflight.yaml",
                                 "schema_version: '1'\nproject: p\ncapabilities:\n" + std::string(capabilities));
  }

  qz::testing::ScopedTempDir dir_;
  std::unique_ptr<storage::Database> database_;
};

// "a:b" + "c" and "a" + "b:c" are two different rows.
TEST_F(StatusStoreTest, RowsAreKeyedOnTheProjectAndCapabilityPair) {
  // Joined with a colon, both pairs would give `a:b:c`, and the second store would overwrite the
  // first.
  ASSERT_TRUE(upsert_capability_status(*database_, row("a:b", "c", CapabilityState::kSatisfied)).has_value());
  ASSERT_TRUE(upsert_capability_status(*database_, row("a", "b:c", CapabilityState::kMissing)).has_value());
  EXPECT_EQ(list_capability_statuses(*database_, "a:b").value().at(0).state, CapabilityState::kSatisfied);
  EXPECT_EQ(list_capability_statuses(*database_, "a").value().at(0).state, CapabilityState::kMissing);
  // Same pair, new state: the row is replaced, so the list stays at one entry.
  auto again = row("a", "b:c", CapabilityState::kSatisfied);
  ASSERT_TRUE(upsert_capability_status(*database_, again).has_value());
  EXPECT_EQ(list_capability_statuses(*database_, "a").value().size(), 1U);
}

TEST_F(StatusStoreTest, VerdictFollowsTheManifestAndItsRows) {
  const std::string project = dir_.path().string();
  EXPECT_TRUE(compute_preflight_status(*database_, project).value().all_satisfied);  // no manifest at all

  // `git` takes the defaults and is therefore required and blocking; `opt` switches both off.
  write_manifest(
      "  - {id: git, catalog_ref: system.git, name: Git, category: auto_resolvable,\n"
      "     verification: {kind: secret_present, key: k}}\n"
      "  - {id: opt, catalog_ref: x, name: X, category: guided_human, required: false,\n"
      "     blocks_self_drive: false, verification: {kind: secret_present, key: k}}\n");
  // A capability without a row counts as unsatisfied, which puts `git` in the blocking count and
  // `opt` in the optional one.
  auto summary = compute_preflight_status(*database_, project).value();
  EXPECT_FALSE(summary.all_satisfied);  // no rows yet
  EXPECT_EQ(summary.blocking_count, 1U);
  EXPECT_EQ(summary.optional_count, 1U);

  Manifest manifest = load_preflight_manifest(project).value();
  EXPECT_EQ(acknowledge_optional_skip(*database_, manifest, project, "nope").error(),
            "Capability nope not in manifest");
  // No row exists for `git` yet, so the acknowledgement creates one: state missing, catalog
  // reference taken from the manifest.
  auto skipped = acknowledge_optional_skip(*database_, manifest, project, "git").value();
  EXPECT_EQ(skipped.state, CapabilityState::kMissing);
  EXPECT_EQ(skipped.catalog_ref, "system.git");
  EXPECT_TRUE(skipped.user_acknowledged_optional_skip);
  ASSERT_TRUE(upsert_capability_status(*database_, row(project, "opt", CapabilityState::kMissing)).has_value());
  // Both rows are still missing. `git` passes through its acknowledgement, though it is a required
  // capability, and `opt` passes because it does not block.
  EXPECT_TRUE(compute_preflight_status(*database_, project).value().all_satisfied);

  // A verification clears the acknowledgement.
  ASSERT_TRUE(upsert_capability_status(*database_, row(project, "git", CapabilityState::kMissing)).has_value());
  EXPECT_FALSE(compute_preflight_status(*database_, project).value().all_satisfied);

  // A manifest that does not load is not "nothing required".
  write_manifest("  - {id: git}\n");
  // A folder with no manifest gave a satisfied verdict above; a broken one has to give an error
  // instead.
  EXPECT_THAT(compute_preflight_status(*database_, project).error(),
              ::testing::StartsWith("invalid manifest: missing field `catalog_ref`"));
}

class SecretStoreTest : public ::testing::Test {
 protected:
  qz::testing::ScopedTempDir dir_;
  // Points the store at a folder under the test's own directory, so the user's real secrets are
  // not touched. It must follow `dir_`, whose path its initializer uses.
  qz::testing::ScopedEnv data_{"QUILLARBOR_APP_DATA_DIR", (dir_.path() / "data").string()};
  std::filesystem::path file_ = dir_.path() / "data" / "preflight_secrets.json";
};

TEST_F(SecretStoreTest, StoresReadsAndKeepsEverySlotOfOverlappingStores) {
  // Neither the file nor its folder exists yet, and that reads as no value, not as an error.
  EXPECT_EQ(read_preflight_secret("/p", "c").value(), std::nullopt);
  EXPECT_FALSE(has_preflight_secret("/p", "c").value());
  std::vector<std::thread> writers;
  // All slots share one file, so each store is a read, a change and a write. If two of them
  // overlapped unguarded, the later write would drop the other's slot.
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([i] { EXPECT_TRUE(store_preflight_secret("/p", "c" + std::to_string(i), "v").has_value()); });
  }
  for (auto& writer : writers) writer.join();
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(has_preflight_secret("/p", "c" + std::to_string(i)).value()) << i;

  // An empty secret is a stored value, distinct from the nullopt of an absent slot.
  ASSERT_TRUE(store_preflight_secret("/p", "c", "").has_value());
  EXPECT_EQ(read_preflight_secret("/p", "c").value(), std::optional<std::string>(""));
  // Project paths are compared as written: `/p` and `/p/` have separate slots, and the second
  // store leaves the first alone.
  ASSERT_TRUE(store_preflight_secret("/p/", "c", "second").has_value());
  EXPECT_EQ(read_preflight_secret("/p/", "c").value(), "second");
  EXPECT_EQ(read_preflight_secret("/p", "c").value(), "");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_THAT(qz::testing::read_text_file(file_), ::testing::Not(HasSubstr("second")));
}

TEST_F(SecretStoreTest, AnUnreadableFileIsNeverOverwritten) {
  // The object itself is valid, but text after it makes the whole file unreadable. A store that
  // took this for an empty file would wipe the slot already there.
  qz::testing::write_text_file(file_, R"({"slots":{"/p.a":"AAAA"}} trailing)");
  EXPECT_THAT(store_preflight_secret("/p", "b", "v").error(), ::testing::StartsWith("json error: "));
  EXPECT_THAT(read_preflight_secret("/p", "a").error(), ::testing::StartsWith("json error: "));
  EXPECT_EQ(qz::testing::read_text_file(file_), R"({"slots":{"/p.a":"AAAA"}} trailing)");

  std::filesystem::remove(file_);
  // Covers a file that exists but cannot be read as one, which must not pass for a missing file.
  std::filesystem::create_directories(file_);  // a folder where the file belongs
  EXPECT_THAT(store_preflight_secret("/p", "b", "v").error(), ::testing::StartsWith("io error: "));

  std::filesystem::remove(file_);
  // The slot name joins project and capability with a dot. has_preflight_secret() looks just for
  // the slot, while reading must also decode it, so a slot that does not decode is present yet
  // yields no value. The unknown key `other` is tolerated.
  qz::testing::write_text_file(file_, R"({"slots":{"/p.a":"not base64"},"other":1})");
  EXPECT_TRUE(has_preflight_secret("/p", "a").value());
  EXPECT_EQ(read_preflight_secret("/p", "a").value(), std::nullopt);
}

}  // namespace
}  // namespace qz::preflight
