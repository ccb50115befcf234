/*
 * Pins down three checks on a request to start an orchestration run: the pairing of a
 * client-chosen run id with a hash, the resolution of a project path to a folder key, and the
 * comparison of a request with a stored run. The hash and sameness tests work on values in memory,
 * while the path tests build real folders, files and symlinks in a temporary directory. Refusals
 * are compared as whole messages, so a change of wording in the checks breaks these tests. The
 * path tests need a file system that tells letter case apart and accepts names that are not UTF-8.
 */
#include "orchestration/start/start_request_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/parse.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace start_request_checks_test {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

constexpr std::string_view kInvalid = "Database error: Invalid orchestration request: ";
const std::string kHash(64, 'a');

std::string refused(std::string_view message) { return std::string(kInvalid) + std::string(message); }

json::Value json_of(std::string_view text) { return json::parse(text).value(); }

TEST(StartRequestHash, PairsTheRunIdWithItsHash) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> hash;
    // Empty when the request is accepted and yields no hash; otherwise the text expected after the
    // shared prefix.
    std::string error;
  };
  // Without the surrounding blanks this is 32 'A' and 32 'f', 64 digits. The last check expects 32
  // 'a' and 32 'f' back, so trimming comes before the length test and the result is in lower case.
  const std::string upper = " \t" + std::string(32, 'A') + std::string(32, 'f') + "\n";
  // Blank text counts as absent on both sides: " " with "  " passes like two missing values, and
  // "run-1" with " " lacks a hash. Lengths 63 and 65 miss by one; the last two cases are 64 long,
  // so the 'g' and the inner space alone get them refused.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {" ", "  ", ""},
      {"run-1", std::nullopt, "requestHash is required with a client-generated run id"},
      {"run-1", " ", "requestHash is required with a client-generated run id"},
      {std::nullopt, kHash, "requestHash requires a non-empty client-generated run id"},
      {"  ", kHash, "requestHash requires a non-empty client-generated run id"},
      {"run-1", std::string(63, 'a'), "requestHash must be a 64-character SHA-256 hex digest"},
      {"run-1", std::string(65, 'a'), "requestHash must be a 64-character SHA-256 hex digest"},
      {"run-1", std::string(63, 'a') + "g", "requestHash must be a 64-character SHA-256 hex digest"},
      {"run-1", std::string(31, 'a') + " " + std::string(32, 'a'),
       "requestHash must be a 64-character SHA-256 hex digest"},
  };
  for (const Case& c : cases) {
    StartOrchestrationRunInput request;
    request.id = c.id;
    request.request_hash = c.hash;
    if (c.error.empty()) {
      EXPECT_THAT(validate_start_request_hash(request), HasValue(std::optional<std::string>()));
    } else {
      EXPECT_THAT(validate_start_request_hash(request), HasError(refused(c.error))) << c.hash.value_or("-");
    }
  }
  StartOrchestrationRunInput request;
  request.id = "run-1";
  request.request_hash = upper;
  EXPECT_THAT(validate_start_request_hash(request),
              HasValue(std::optional(std::string(32, 'a') + std::string(32, 'f'))));
}

class ProjectKey : public ::testing::Test {
 protected:
  std::filesystem::path folder(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::create_directories(path);
    return path;
  }
  // The temporary directory may itself lie behind a symlink, so expected keys are resolved too
  // instead of being built from the path as given.
  std::string canonical(const std::filesystem::path& path) { return std::filesystem::canonical(path).string(); }

  ::qz::testing::ScopedTempDir dir_;
};

TEST_F(ProjectKey, IsTheResolvedFolderWithoutFolding) {
  const auto repo = folder("Repo");
  // Differs from the first folder in one letter's case, so a key that folded case would merge two
  // projects.
  const auto lower = folder("repo");
  std::filesystem::create_directory_symlink(repo, dir_.path() / "link");

  EXPECT_THAT(check_project_path("  " + repo.string() + "\n"), HasValue(canonical(repo)));
  EXPECT_THAT(check_project_path((dir_.path() / "link").string()), HasValue(canonical(repo)));
  // Goes through the other folder, back up and down again; the dots must vanish from the key.
  EXPECT_THAT(check_project_path((lower / ".." / "Repo" / ".").string()), HasValue(canonical(repo)));
  EXPECT_THAT(check_project_path(lower.string()), HasValue(canonical(lower)));
  // Guards the setup: were both names one folder, the checks above would say nothing about
  // folding.
  EXPECT_NE(canonical(repo), canonical(lower));
}

TEST_F(ProjectKey, RefusesWhatIsNoReadableUtf8Folder) {
  // A regular file resolves without trouble, so its refusal comes from the directory check and not
  // from the resolution.
  const auto file = dir_.path() / "notes.txt";
  std::ofstream(file) << "x";
  EXPECT_THAT(check_project_path(file.string()), HasError(refused("projectPath must resolve to a directory")));
  EXPECT_THAT(check_project_path((dir_.path() / "missing").string()),
              HasError(refused("projectPath must resolve to an existing directory: No such file or directory (os "
                               "error 2)")));
  EXPECT_THAT(check_project_path((file / "below").string()),
              HasError(refused("projectPath must resolve to an existing directory: Not a directory (os error 20)")));

  // A folder whose name is not UTF-8, reached directly or through a link.
  const auto latin1 = folder("caf\xe9");
  // The link's own name is plain ASCII, so a refusal here shows that the resolved path is tested
  // and not just the text passed in.
  std::filesystem::create_directory_symlink(latin1, dir_.path() / "plain");
  const std::string not_utf8 = refused(
      "projectPath must resolve to an existing directory: the canonical path is not "
      "valid UTF-8");
  EXPECT_THAT(check_project_path(latin1.string()), HasError(not_utf8));
  EXPECT_THAT(check_project_path((dir_.path() / "plain").string()), HasError(not_utf8));
}

TEST_F(ProjectKey, FilterKeysFallBackToThePathText) {
  const auto repo = folder("repo");
  // The first key is the resolved folder, the second the given text with its outer blanks removed.
  EXPECT_EQ(project_run_filter_keys(" " + repo.string() + " "), std::pair(canonical(repo), repo.string()));
  // This folder is not created, so there is nothing to resolve and the trimmed text fills both
  // keys.
  const std::string gone = (dir_.path() / "gone").string();
  EXPECT_EQ(project_run_filter_keys(gone + "\t"), std::pair(gone, gone));
}

TEST(StartRequestSameness, ComparesEachStoredField) {
  OrchestrationRun run;
  run.definition_id = "def";
  run.project_path = "/work/repo";
  run.objective = "ship it";
  run.specification = " spec ";
  run.plan = json_of(R"({"nodes":[{"id":"a"}],"budget":{"maxCostUsd":5}})");
  run.policy = json_of(R"({"a":1,"b":[1,2]})");
  run.budget = json_of(R"({"maxCostUsd":5})");
  run.base_sha = "abc";

  StartOrchestrationRunInput same;
  same.definition_id = "def";
  same.project_path = " /work/repo ";
  // Outer blanks do not count in the objective, yet they do in the specification and the
  // definition id, as two of the changes below show.
  same.objective = "  ship it\n";
  same.specification = " spec ";
  same.plan = run.plan;
  same.policy = json_of(R"({"b":[1,2],"a":1})");  // key order does not matter
  same.budget = run.budget;
  same.base_sha = "abc";
  EXPECT_TRUE(same_start_request(run, same, "/work/repo"));

  using Change = void (*)(StartOrchestrationRunInput&);
  // One field differs per entry. The number 5 against 5.0 makes a plan or budget different, and so
  // does the order of array elements, unlike the order of object keys.
  const Change changes[] = {
      [](StartOrchestrationRunInput& r) { r.definition_id.reset(); },
      [](StartOrchestrationRunInput& r) { r.definition_id = "def "; },
      [](StartOrchestrationRunInput& r) { r.objective = "Ship it"; },
      [](StartOrchestrationRunInput& r) { r.specification = "spec"; },
      [](StartOrchestrationRunInput& r) { r.plan = json_of(R"({"nodes":[{"id":"a"}],"budget":{"maxCostUsd":5.0}})"); },
      [](StartOrchestrationRunInput& r) { r.policy = json_of(R"({"a":1,"b":[2,1]})"); },
      [](StartOrchestrationRunInput& r) { r.budget = json_of(R"({"maxCostUsd":5.0})"); },
      [](StartOrchestrationRunInput& r) { r.base_sha.reset(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Starting again from the matching request keeps one change from hiding behind another.
    StartOrchestrationRunInput changed = same;
    changes[i](changed);
    EXPECT_FALSE(same_start_request(run, changed, "/work/repo")) << "change " << i;
  }
  // The project is judged by the resolved path in the third argument: the request is unchanged
  // here and still no longer matches.
  EXPECT_FALSE(same_start_request(run, same, "/work/Repo"));
}

}  // namespace start_request_checks_test
}  // namespace qz::orchestration
