#include "agents/approval/private_review_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::approval_server {
namespace {

namespace fs = std::filesystem;

const std::string kSource(40, 'a');
const std::string kTarget(40, 'b');
const std::string kBase(40, 'c');
const std::string kGit = "git --no-pager --no-replace-objects --literal-pathspecs ";

class PrivateReviewPolicyTest : public ::testing::Test {
 protected:
  PrivateReviewPolicyTest() {
    snapshot_ = dir_.path() / "snapshot";
    fs::create_directories(snapshot_ / "sub" / ".git");
    fs::create_directories(snapshot_ / "src");
    std::ofstream(snapshot_ / "src" / "main.ts") << "x";
    std::ofstream(snapshot_ / "sub" / ".git" / "config") << "x";
    std::ofstream(dir_.path() / "outside.txt") << "x";
    fs::create_symlink(snapshot_ / "src" / "main.ts", snapshot_ / "link.ts");
    fs::create_directory_symlink(dir_.path(), snapshot_ / "out");
    binding_ = {snapshot_.string(), kSource, kTarget, kBase};
  }

  std::optional<std::string> check(std::string_view tool, std::string_view input_json,
                                   std::optional<std::string> cwd = std::nullopt) {
    auto input = json::parse(input_json);
    EXPECT_TRUE(input.has_value()) << input_json;
    std::optional<std::string_view> cwd_view;
    if (cwd) cwd_view = *cwd;
    return check_private_review_tool(tool, &*input, binding_, cwd_view);
  }
  std::optional<std::string> bash(const std::string& command, std::optional<std::string> cwd = {}) {
    return check("Bash", json::encode_text(json::Value(json::Object{{"command", json::Value(command)}})),
                 cwd.value_or(snapshot_.string()));
  }
  std::string read_path(const std::string& path) {
    return json::encode_text(json::Value(json::Object{{"file_path", json::Value(path)}}));
  }

  qz::testing::ScopedTempDir dir_;
  fs::path snapshot_;
  ReviewEventBinding binding_;
};

TEST_F(PrivateReviewPolicyTest, AdmitsOnlyTheThreeGitInspectionsOfTheReviewRevisions) {
  struct Case {
    std::string command;
    std::optional<std::string> denial;
  };
  const std::vector<Case> cases = {
      {kGit + "diff --no-ext-diff --no-textconv " + kTarget + " HEAD -- src/main.ts", std::nullopt},
      {kGit + "diff --no-ext-diff --no-textconv " + kBase + " " + kSource, std::nullopt},
      {kGit + "diff --no-ext-diff --no-textconv HEAD " + kTarget,
       "Private review git diff is limited to target-to-source or merge-base-to-source"},
      {kGit + "show --no-ext-diff --no-textconv HEAD:src/lib.ts", std::nullopt},
      {kGit + "show --no-ext-diff --no-textconv HEAD:", "Git object path `` escapes the frozen snapshot"},
      {kGit + "show --no-ext-diff --no-textconv HEAD:../x", "Git object path `../x` escapes the frozen snapshot"},
      {kGit + "show HEAD", "Private review git show requires --no-ext-diff --no-textconv"},
      {kGit + "ls-tree -r HEAD", std::nullopt},
      {kGit + "ls-tree -r", "Private review git ls-tree requires one revision"},
      {kGit + "ls-tree HEAD src", "Private review git ls-tree path filters require `--`"},
      {kGit + "ls-tree HEAD --", std::nullopt},
      {"git status", "Private review Git commands require --no-pager --no-replace-objects --literal-pathspecs"},
      {kGit + "log", "Git subcommand `log` is not available to private review"},
      {kGit, "Private review Git command is missing a subcommand"},
      {"ls -la", "Private review shell access is limited to Git inspection"},
      {kGit + "diff --no-ext-diff --no-textconv " + kTarget + " HEAD | head",
       "Private review Git commands cannot use shell expansion or operators"},
      {kGit + "ls-tree HEAD -- \"$HOME\"", "Private review Git commands cannot use shell expansion"},
      {kGit + "ls-tree HEAD -- 'src", "Private review Git command has incomplete quoting"},
      {kGit + "ls-tree HEAD -- src\\", "Private review Git command has incomplete quoting"},
      {kGit + "ls-tree abcdef1", "Git revision `abcdef1` is outside the review scope"},
      {kGit + "ls-tree main", "Git revision `main` is outside the review scope"},
      {kGit + "ls-tree " + std::string(40, 'A'), "Git revision `" + std::string(40, 'A') + "` is outside the review scope"},
      {kGit + "ls-tree HEAD -- C:/x", "Git path `C:/x` escapes the frozen snapshot"},
      {kGit + "ls-tree HEAD -- /etc", "Git path `/etc` escapes the frozen snapshot"},
      {kGit + "ls-tree HEAD -- '~/x'", "Git path `~/x` escapes the frozen snapshot"},
      {kGit + "ls-tree HEAD -- a/.GIT/config", "Git path `a/.GIT/config` escapes the frozen snapshot"},
      {kGit + "ls-tree HEAD -- a..b", "Git path `a..b` escapes the frozen snapshot"},
      {"'git' --no-pager \"--no-replace-objects\" --literal-pathspecs ls-tree HEAD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(bash(c.command), c.denial);
  }
}

TEST_F(PrivateReviewPolicyTest, SplitsLikeASmallShell) {
  auto words = split_review_command("a'b c'd  \"x\\\"y\" '' e\\ f");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words, (std::vector<std::string>{"ab cd", "x\"y", "e f"}));
  EXPECT_EQ(split_review_command("git\x01").error(), "Private review Git commands cannot contain control characters");
  EXPECT_EQ(split_review_command("'a\tb'").error(), "Private review Git commands cannot use shell expansion");
}

TEST_F(PrivateReviewPolicyTest, BashWorkingDirectoryAndCommandShapes) {
  const std::string command = kGit + "ls-tree HEAD";
  EXPECT_EQ(bash(command, (snapshot_ / "src").string()),
            "Private review Git cwd must equal its frozen snapshot root: " + (snapshot_ / "src").string());
  EXPECT_EQ(bash(command, snapshot_.string()), std::nullopt);
  const std::string array = R"({"command":["git","--no-pager","--no-replace-objects","--literal-pathspecs","ls-tree","HEAD"]})";
  EXPECT_EQ(check("Bash", array, snapshot_.string()), std::nullopt);
  EXPECT_EQ(check("Bash", R"({"command":["git","--no-pager x"]})", snapshot_.string()),
            "Private review Git command is missing");
  EXPECT_EQ(check("Bash", R"({"command":"ls","kind":"edit"})"),
            "ACP tool kind does not match a private review capability");
  EXPECT_EQ(check("Grep", R"({"pattern":"x"})"), "Tool `Grep` is outside the private review read-only capability");
  EXPECT_EQ(check("Bash", R"({"command":")" + command + R"(","path":"../outside.txt"})", snapshot_.string()),
            "Private review Git metadata escapes its frozen snapshot: ../outside.txt");
}

TEST_F(PrivateReviewPolicyTest, ReadsOnlyRegularFilesInsideTheSnapshot) {
  const std::string confined = "Private review can read only a regular file inside its frozen snapshot: ";
  EXPECT_EQ(check("Read", read_path("src/main.ts")), std::nullopt);
  EXPECT_EQ(check("Read", read_path((snapshot_ / "src" / "main.ts").string())), std::nullopt);
  EXPECT_EQ(check("Read", read_path("file://" + (snapshot_ / "src" / "main.ts").string())), std::nullopt);
  for (const std::string path : {"src", "missing.ts", "../outside.txt", "link.ts", "out/outside.txt",
                                 "sub/.git/config"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(check("Read", read_path(path)), confined + path);
  }
  EXPECT_EQ(check("Read", R"({"limit":5})"), "Private review Read requires an explicit confined path");
  EXPECT_EQ(check("Read", R"({"file_path":5})"), "Private review path field `file_path` has an invalid shape");
  // A file URL is read as a URL: its dot segments resolve before the path is
  // judged, and a "%" that starts no escape is part of the name.
  std::ofstream(snapshot_ / "src" / "100%zz.ts") << "x";
  const std::string root_url = "file://" + snapshot_.string();
  for (const std::string& url : {root_url + "/sub/../src/main.ts", root_url + "/src/./%2E%2e/src/main.ts",
                                root_url + "\\src\\main.ts", root_url + "/src/100%zz.ts"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(check("Read", read_path(url)), std::nullopt);
  }
  EXPECT_EQ(check("Read", read_path(root_url + "/../outside.txt")), confined + root_url + "/../outside.txt");
  // The host is read as URL parsing reads it: an escaped "localhost" is this
  // machine, an address in brackets another one, and a host that does not
  // parse makes the location no file URL at all.
  EXPECT_EQ(check("Read", read_path("file://LOCAL%68ost" + (snapshot_ / "src" / "main.ts").string())), std::nullopt);
  for (const std::string url : {"file://server/share/x", "file://[::1]/x", "file://ex%41mple/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(check("Read", read_path(url)), "Private review location is not a local file: " + url);
  }
  for (const std::string url : {"file://[/x", "file://a b/x", "file://%zz/x", "file://host:80/x", "file://a%00b/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(check("Read", read_path(url)), "Private review location is not a valid file URL: " + url);
  }
  binding_.snapshot_root = (dir_.path() / "gone").string();
  EXPECT_TRUE(check("Read", read_path("x"))->starts_with("Private review snapshot is unavailable: "));
}

}  // namespace
}  // namespace qz::approval_server
