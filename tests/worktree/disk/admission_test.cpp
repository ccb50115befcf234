/*
 * Checks how disk space is admitted for a session, using invented volumes so that free space can
 * be set to the byte. The first tests feed path requirements straight to the choice of the
 * limiting volume. The later ones go through the two session-level calls with a real repository
 * and temporary application directories, while the sizes still come from the fake probe. Those two
 * calls report a shortage differently: measuring returns it as a normal result, admitting returns
 * it as an error.
 */
#include "worktree/disk/admission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/json/json.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ULL * 1024;

// Filesystems by path prefix (the longest matching prefix wins) with their
// free bytes; counts how often each is measured.
class FakeVolumes {
 public:
  // A volume named in the first map also needs an entry in the second if it will be measured,
  // since free_.at() throws for an unknown id.
  FakeVolumes(std::map<std::string, std::string> mounts, std::map<std::string, std::uint64_t> free)
      : mounts_(std::move(mounts)), free_(std::move(free)) {}

  // Both callbacks capture this object, so it must outlive the probe. Asking for an identity is
  // not counted; only reading the free bytes is.
  VolumeProbe probe() {
    return VolumeProbe{
        .identity = [this](const fs::path& path) -> Result<std::string, std::string> { return id_of(path); },
        .available_bytes = [this](const fs::path& path) -> Result<std::uint64_t, std::string> {
          const std::string id = id_of(path);
          ++measured_[id];
          return free_.at(id);
        }};
  }
  std::map<std::string, int> measured_;

 private:
  // Prefixes are compared as plain text, not by path component, so "/w" would also match "/wide".
  // With "/" and "/d" mounted, "/d/data" resolves to the volume of "/d". A path that matches no
  // prefix gets an empty id.
  std::string id_of(const fs::path& path) const {
    std::string best;
    std::string id;
    for (const auto& [prefix, volume] : mounts_) {
      if (path.string().starts_with(prefix) && prefix.size() >= best.size()) {
        best = prefix;
        id = volume;
      }
    }
    return id;
  }
  std::map<std::string, std::string> mounts_;
  std::map<std::string, std::uint64_t> free_;
};

// The choice among volumes: merged per filesystem by the largest requirement
// (never summed), each measured once; the limiting volume by exact ratio,
// ties by path order; equal free space is enough.
TEST(AdmissionTest, ChoosesTheLimitingVolume) {
  // The destination carries the large requirement and the project and data directories the smaller
  // support one, so a row of the table changes the outcome just by moving paths between volumes or
  // changing free bytes.
  const std::vector<VolumeRequirement> session = {
      {"/w/root", kMinimumDestinationBytes}, {"/p/project", kSupportVolumeBytes}, {"/d/data", kSupportVolumeBytes}};
  // The limiting volume has the lowest ratio of free to required bytes. With 4 GiB free of the 5
  // GiB needed the destination stands at 0.8, and 64 MiB on the project volume is lower, so the
  // project is reported. With 1 GiB the destination drops to 0.2, falls below the project and is
  // reported instead. With nothing free on either, both ratios are 0 and "/p/project" sorts before
  // "/w/root".
  struct Case {
    std::string name;
    std::map<std::string, std::string> mounts;
    std::map<std::string, std::uint64_t> free;
    DiskAdmission expected;
  } cases[] = {
      {"one volume, not summed", {{"/", "A"}}, {{"A", kMinimumDestinationBytes - 1}},
       {"/w/root", kMinimumDestinationBytes - 1, kMinimumDestinationBytes, false}},
      {"equal is enough", {{"/", "A"}}, {{"A", kMinimumDestinationBytes}},
       {"/w/root", kMinimumDestinationBytes, kMinimumDestinationBytes, true}},
      {"data directory alone short", {{"/", "A"}, {"/d", "B"}}, {{"A", 50 * kGiB}, {"B", 100 * kMiB}},
       {"/d/data", 100 * kMiB, kSupportVolumeBytes, false}},
      {"two short volumes by ratio", {{"/w", "A"}, {"/p", "B"}, {"/d", "C"}},
       {{"A", 4 * kGiB}, {"B", 64 * kMiB}, {"C", kGiB}},
       {"/p/project", 64 * kMiB, kSupportVolumeBytes, false}},
      {"larger destination ratio wins", {{"/w", "A"}, {"/p", "B"}, {"/d", "C"}},
       {{"A", 1 * kGiB}, {"B", 64 * kMiB}, {"C", kGiB}},
       {"/w/root", kGiB, kMinimumDestinationBytes, false}},
      {"zero free by path order", {{"/w", "A"}, {"/p", "B"}, {"/d", "C"}}, {{"A", 0}, {"B", 0}, {"C", kGiB}},
       {"/p/project", 0, kSupportVolumeBytes, false}},
      {"room everywhere reports the destination", {{"/w", "A"}, {"/p", "B"}, {"/d", "B"}},
       {{"A", 6 * kGiB}, {"B", kGiB}}, {"/w/root", 6 * kGiB, kMinimumDestinationBytes, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolumes volumes(c.mounts, c.free);
    const auto probe = volumes.probe();
    // The destination is identified through the same probe, because its id must match one of the
    // volumes that the requirements resolve to.
    auto destination_id = probe.identity("/w/root");
    auto admission = choose_admission(session, *destination_id, probe);
    ASSERT_TRUE(admission.has_value()) << admission.error();
    EXPECT_EQ(admission->path, c.expected.path);
    EXPECT_EQ(admission->available_bytes, c.expected.available_bytes);
    EXPECT_EQ(admission->required_bytes, c.expected.required_bytes);
    EXPECT_EQ(admission->has_enough_space, c.expected.has_enough_space);
    // The map holds just the volumes that were measured. In the single-volume rows three paths
    // share "A", so a count of 1 shows that they were merged before measuring.
    for (const auto& [id, count] : volumes.measured_) EXPECT_EQ(count, 1) << id;
  }
}

// A later, larger requirement on a filesystem replaces the kept one; the
// visiting order does not change the verdict.
TEST(AdmissionTest, KeepsTheLargestRequirementPerFilesystem) {
  FakeVolumes volumes({{"/", "A"}}, {{"A", 200 * kMiB}});
  const auto probe = volumes.probe();
  // The smaller requirement comes first here, the reverse of the table above. Both paths are on
  // "A", so the entry kept for it must change its path as well as its size.
  auto admission = choose_admission({{"/d/data", kSupportVolumeBytes}, {"/w/root", kMinimumDestinationBytes}}, "A",
                                    probe);
  ASSERT_TRUE(admission.has_value());
  EXPECT_EQ(admission->path, "/w/root");
  EXPECT_EQ(admission->required_bytes, kMinimumDestinationBytes);
  // No requirement resolves to volume "B", so there is no destination entry to report and the call
  // fails.
  EXPECT_THAT(choose_admission({{"/w/root", kSupportVolumeBytes}}, "B", probe),
              HasError(std::string("Workspace filesystem disappeared during disk admission")));
}

// Members are built in the order they are declared, so the directories must stay above the
// environment overrides that read their paths. On destruction the overrides go first, while the
// directories still exist.
class AdmissionRepoTest : public ::testing::Test {
 protected:
  AdmissionRepoTest() { repo_.commit_file("a.txt", "a\n", "first"); }

  qz::testing::GitRepo repo_;
  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
};

// The pre-check normalises its arguments, raises a small requirement to
// 5 GiB, and reports a short volume as an answer.
TEST_F(AdmissionRepoTest, MeasuresASessionOnRealPaths) {
  FakeVolumes roomy({{"/", "A"}}, {{"A", 20 * kGiB}});
  const std::string project = repo_.path().string();
  // No request, 0 and 1 GiB are all below the minimum and must give the same 5368709120 required
  // bytes.
  for (const std::optional<std::uint64_t> asked : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                                   std::optional<std::uint64_t>(kGiB)}) {
    // The id is accepted in upper case, without hyphens and with blanks around it, and comes back
    // in lower case with hyphens. The isolation is trimmed too.
    auto check = measure_session_disk_space(" 0F8E2C4A1B3D4E5F8A9B0C1D2E3F4A5B ", project, " shared ", std::nullopt,
                                            std::nullopt, asked, roomy.probe());
    ASSERT_TRUE(check.has_value()) << check.error();
    // Shared isolation makes the project folder itself the destination, reported in canonical
    // form.
    EXPECT_EQ(json::to_string(json::encode(*check)),
              "{\"debugSessionId\":\"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b\",\"destinationPath\":\"" +
                  fs::canonical(repo_.path()).string() +
                  "\",\"availableBytes\":21474836480,\"requiredBytes\":5368709120,\"hasEnoughSpace\":true}");
  }
  // A request above the minimum is kept as it is: 30 GiB against 20 GiB free gives a successful
  // result that says there is not enough space.
  auto larger = measure_session_disk_space("0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", project, "worktree", std::nullopt,
                                           std::nullopt, 30 * kGiB, roomy.probe());
  ASSERT_TRUE(larger.has_value()) << larger.error();
  EXPECT_FALSE(larger->has_enough_space);
  EXPECT_EQ(larger->required_bytes, 30 * kGiB);

  EXPECT_THAT(measure_session_disk_space("nope", project, "shared", std::nullopt, std::nullopt, std::nullopt,
                                         roomy.probe()),
              HasError(std::string("debugSessionId must be a valid UUID")));
  // The project path is not trimmed, unlike the id and the isolation, so a leading blank turns it
  // into a path that does not exist.
  EXPECT_THAT(measure_session_disk_space("0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", " " + project, "shared",
                                         std::nullopt, std::nullopt, std::nullopt, roomy.probe()),
              HasError(std::string("projectPath is not an existing directory")));
  // Isolation names are case-sensitive even though blanks around them are ignored.
  EXPECT_THAT(measure_session_disk_space("0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", project, "Shared", std::nullopt,
                                         std::nullopt, std::nullopt, roomy.probe()),
              HasError(std::string("isolation must be either `shared` or `worktree`")));
}

// The admission names the repository's git common directory when only its
// filesystem is short, and a plain folder outside any repository has no
// such requirement.
TEST_F(AdmissionRepoTest, GitCommonDirectoryIsASupportVolume) {
  const std::string common = fs::canonical(repo_.path() / ".git").string();
  // The repository folder falls under "/" and the longer prefix sends its .git directory to "G",
  // so the destination has 20 GiB while the common directory has 10 MiB.
  FakeVolumes volumes({{"/", "A"}, {common, "G"}}, {{"A", 20 * kGiB}, {"G", 10 * kMiB}});
  auto refused = admit_session_disk_space(repo_.path(), "shared", std::nullopt, std::nullopt, volumes.probe());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), low_disk_space_error(common, "shared", 10 * kMiB, kSupportVolumeBytes, std::nullopt));
  // This also shows that the common directory was really measured.
  EXPECT_EQ(volumes.measured_["G"], 1);

  qz::testing::ScopedTempDir plain;
  FakeVolumes roomy({{"/", "A"}}, {{"A", 20 * kGiB}});
  // With one roomy volume a folder without a repository is admitted, so the absent common
  // directory is no error.
  EXPECT_TRUE(admit_session_disk_space(plain.path(), "worktree", std::nullopt, std::nullopt, roomy.probe()).has_value());
  FakeVolumes full({{"/", "A"}}, {{"A", kGiB}});
  auto short_root = admit_session_disk_space(plain.path(), "worktree", std::nullopt, std::nullopt, full.probe());
  ASSERT_FALSE(short_root.has_value());
  // Worktree isolation puts the destination below the home directory set by the fixture, not in
  // the project folder. The match leaves the path open because the directories below it are not
  // fixed here.
  EXPECT_THAT(short_root.error(), ::testing::StartsWith("lowDiskSpace:{\"destinationPath\":\"" + home_.path().string()));
  EXPECT_THAT(short_root.error(), ::testing::EndsWith(",\"hasEnoughSpace\":false,\"isolation\":\"worktree\"}"));
}

}  // namespace
}  // namespace qz::worktree
