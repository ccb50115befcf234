/*
 * Runs clone_from_git to completion against local bare repositories and a local HTTP server, then
 * checks the result, the progress events and what was left on disk. The fixture wires an event
 * sink into the application handle, and its clone() helper turns the coroutine into a blocking
 * call. Events pile up in that one sink for the length of a test, so tests that clone several
 * times look at the last payload and give each target folder its own name. The closing tests call
 * the text, name and verification helpers directly, without cloning.
 */
#include "scaffold/git_clone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_npm_registry.hpp"
#include "platform/confirm/confirmer.hpp"
#include "support/fixed_confirm_answer.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/scaffold_target.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::scaffold {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects the payloads of scaffold progress events and drops events of other names, so a test can
// compare the sequence exactly. The mutex covers both the writes in deliver() and the copy made in
// payloads().
class RecordedProgress : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    if (event == kScaffoldProgressEvent) payloads_.push_back(payload);
  }
  // Returns a copy taken under the lock, so the caller can inspect it without holding the mutex.
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

using FixedAnswer = qz::testing::FixedConfirmAnswer;

// Doubled braces are fmt's escape for literal ones: progress("clone", "done") gives
// {"step":"clone","status":"done"}. The arguments are inserted without JSON escaping, so pass
// plain words.
std::string progress(std::string_view step, std::string_view status) {
  return fmt::format(R"({{"step":"{}","status":"{}"}})", step, status);
}

class GitCloneTest : public ::testing::Test {
 protected:
  // The default member initialiser has already created events_ when this body runs, although it is
  // declared after app_. The sink must be set before a clone starts, or its steps go unrecorded.
  GitCloneTest() {
    app_.set_event_sink(events_);
    app_.create_window("main");
  }

  // Blocks until the clone has finished. The coroutine captures the locals and the request by
  // reference, which holds because io.run() returns before they go out of scope. With no confirmer
  // given, clone_from_git receives null.
  Result<ScaffoldResult, std::string> clone(CloneRequest request, const confirm::Confirmer* confirmer = nullptr) {
    boost::asio::io_context io;
    // Stays empty if the coroutine throws, since detached discards the exception; value() below
    // then throws bad_optional_access and the test fails instead of reading a made-up result.
    std::optional<Result<ScaffoldResult, std::string>> outcome;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { outcome = co_await clone_from_git(app_, confirmer, request); },
        boost::asio::detached);
    io.run();
    return std::move(outcome).value();
  }

  // A bare repository holding the given files, as a file:// URL.
  std::string published(const std::vector<std::pair<std::string, std::string>>& files) {
    // Call this once per test: source_ keeps the files of earlier calls, and git refuses to clone
    // into an origin.git that already has content.
    for (const auto& [path, content] : files) source_.commit_file(path, content);
    source_.git("clone -q --bare . " + qz::testing::shell_quote((remotes_.path() / "origin.git").string()));
    return "file://" + (remotes_.path() / "origin.git").string();
  }

  // Options not named here keep their defaults; a test sets install_deps or generate_claude_md on
  // the returned request. The target is parent_ / name, so a second clone in one test needs
  // another name.
  CloneRequest request(std::string url, std::string name = "copy") {
    return {.repo_url = std::move(url), .project_path = parent_.path().string(), .project_name = std::move(name)};
  }

  shell::ApplicationHandle app_;
  std::shared_ptr<RecordedProgress> events_ = std::make_shared<RecordedProgress>();
  qz::testing::GitRepo source_;
  qz::testing::ScopedTempDir remotes_;
  qz::testing::ScopedTempDir parent_;
};

// The install step reports "done" with no "in_progress" before it, as install_deps is not set.
// ElementsAre is exact, so an extra, missing or reordered event fails the test.
TEST_F(GitCloneTest, ClonesAndReportsEveryStepInOrder) {
  CloneRequest wanted = request(published({{"README.md", "hello\n"}}));
  wanted.generate_claude_md = true;
  auto result = clone(wanted);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto target = parent_.path() / "copy";
  EXPECT_EQ(*result, (ScaffoldResult{target.string(), "copy", "git-clone", {}}));
  EXPECT_TRUE(std::filesystem::exists(target / "README.md"));
  EXPECT_TRUE(std::filesystem::exists(target / "CLAUDE.md"));
  EXPECT_THAT(events_->payloads(),
              ElementsAre(progress("validate", "in_progress"), progress("validate", "done"),
                          progress("clone", "in_progress"), progress("clone", "done"), progress("install", "done"),
                          progress("claude_md", "in_progress"), progress("claude_md", "done"),
                          progress("verify", "in_progress"), progress("verify", "done"),
                          progress("complete", "done")));
}

TEST_F(GitCloneTest, RefusedClonesEndWithTheirSentence) {
  struct Case {
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {401, "This repository requires authentication. Clone it manually via terminal, then open the folder in "
            "Quillarbor."},
      {404, "Repository not found. Check the URL and try again."},
  };
  for (const auto& c : cases) {
    // The sentences are chosen by words and status numbers anywhere in git's
    // message, which names the URL: a port such as 40403 would read as 403.
    auto server = std::make_unique<qz::testing::FakeRegistry>(c.status, "");
    // The search starts after the 17 characters of the prefix, so just the port is examined: 52401
    // is rejected, 51873 is kept. The replacement server is built while the old one still exists,
    // so it cannot be given the same port again.
    while (server->url().find("40", std::string("http://127.0.0.1:").size()) != std::string::npos) {
      server = std::make_unique<qz::testing::FakeRegistry>(c.status, "");
    }
    // The status makes the folder name unique (copy401, copy404), so the second case does not meet
    // a folder of the first.
    auto result = clone(request(server->url() + "/repo.git", "copy" + std::to_string(c.status)));
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error(), c.message);
    // Earlier cases left their events in the same sink, so the last payload is the one to check.
    // StartsWith leaves room for text that follows the sentence.
    EXPECT_THAT(events_->payloads().back(), StartsWith(R"({"step":"clone","status":"error","error":")" + c.message));
  }
}

// Git would read this URL as its --upload-pack option, which names a program to run. The absent
// marker shows that touch never ran, and the absent folder that no clone was begun.
TEST_F(GitCloneTest, AnOptionLikeUrlRunsNothing) {
  const auto marker = parent_.path() / "ran";
  auto result = clone(request("--upload-pack=touch " + marker.string()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Repository URL must not start with \"-\"");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(parent_.path() / "copy"));
}

// Only transports that fetch from a place are used: "fd::3" would wait on a
// descriptor nobody writes until the clone's limit, "ext::" would run a
// command; both are refused by git at once.
TEST_F(GitCloneTest, RemoteHelperAddressesAreRefusedAtOnce) {
  const auto marker = parent_.path() / "ran";
  // In an ext:: address "% " stands for a space inside one argument, so sh would receive "touch
  // <marker>" as a single script.
  for (const std::string& url : {std::string("fd::3"), "ext::sh -c touch% " + marker.string()}) {
    const auto started = std::chrono::steady_clock::now();
    auto result = clone(request(url));
    ASSERT_FALSE(result.has_value()) << url;
    // 128 is the status git exits with on a fatal error. The returned error carries the status
    // alone; git's own wording is looked for in the last event.
    EXPECT_EQ(result.error(), "Git clone failed (exit code 128)") << url;
    EXPECT_THAT(events_->payloads().back(), HasSubstr("not allowed")) << url;
    // Tells a refusal apart from a clone that was stopped by its time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(parent_.path() / "copy"));
}

// Neither case starts a package manager: the first is cancelled at the confirmation, the second is
// confirmed but "bundle" is not on the allowed list. Both clones still succeed, with the reason as
// their one warning.
TEST_F(GitCloneTest, InstallRunsOnlyWhenConfirmedAndFailuresAreWarnings) {
  struct Case {
    std::string lock_file;
    confirm::ConfirmOutcome answer;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"pnpm-lock.yaml", confirm::ConfirmOutcome::kCancelled, "Install skipped: \"pnpm install\" was not confirmed"},
      {"Gemfile.lock", confirm::ConfirmOutcome::kConfirmed,
       "Install failed: Shell command 'bundle' is not in the allowed list for scaffold operations"},
  };
  const std::string url = published({{"pnpm-lock.yaml", ""}});
  // A repository of its own, because published() would reuse source_ and the origin.git path taken
  // just above. The bare clone stays usable after gems is destroyed.
  const std::string gem_url = [&] {
    qz::testing::GitRepo gems;
    gems.commit_file("Gemfile.lock", "");
    gems.git("clone -q --bare . " + qz::testing::shell_quote((remotes_.path() / "gems.git").string()));
    return "file://" + (remotes_.path() / "gems.git").string();
  }();
  int index = 0;
  for (const auto& c : cases) {
    auto answerer = std::make_shared<FixedAnswer>(c.answer);
    confirm::Confirmer confirmer(answerer);
    CloneRequest wanted = request(c.lock_file == "Gemfile.lock" ? gem_url : url, "copy" + std::to_string(index++));
    wanted.install_deps = true;
    auto result = clone(wanted, &confirmer);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_THAT(result->warnings, ElementsAre(c.warning)) << c.lock_file;
  }
}

// With 30 lines and a limit of 5, the last 5 are kept and 30 - 5 = 25 are reported as omitted.
// Each stream is trimmed before joining, and a missing exit status is shown as -1.
TEST(ScaffoldTextsTest, OutputTailsAndProjectNames) {
  std::string thirty;
  for (int line = 1; line <= 30; ++line) thirty += fmt::format("line {}\n", line);
  EXPECT_EQ(join_text_lines("", thirty, 5), "...(25 lines omitted)\nline 26\nline 27\nline 28\nline 29\nline 30");
  EXPECT_EQ(join_text_lines(" warn \n", "out", 20), "warn\nout");
  EXPECT_EQ(format_exit_code(std::nullopt), " (exit code -1)");

  // nullopt means the name is accepted. Letters outside ASCII count as alphanumeric, so "café"
  // passes while the arrow in "a→b" does not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"my-app_2.0", std::nullopt},
      {"café", std::nullopt},
      {"", "Project name cannot be empty"},
      {std::string(256, 'a'), "Project name too long"},
      {".hidden", "Project name must start with an alphanumeric character"},
      {"a b", "Project name must contain only alphanumeric characters, hyphens, underscores, and dots"},
      {"a→b", "Project name must contain only alphanumeric characters, hyphens, underscores, and dots"},
  };
  for (const auto& [name, refusal] : names) EXPECT_EQ(check_project_name(name), refusal) << name;
}

TEST(ScaffoldTextsTest, VerifyFindsEmptyDependencyFolders) {
  qz::testing::ScopedTempDir project;
  EXPECT_THAT(verify_cloned_project(project.path()), ElementsAre("Cloned directory appears empty"));
  std::filesystem::create_directories(project.path() / "node_modules" / "a");
  std::filesystem::create_directories(project.path() / "node_modules" / "b");
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the next check reads the folder.
  std::ofstream(project.path() / "package.json") << "{}";
  EXPECT_THAT(verify_cloned_project(project.path()),
              ElementsAre("node_modules appears empty — dependencies may not have installed correctly"));
  // The third entry crosses the threshold: node_modules with two entries still counts as
  // apparently empty, with three it does not.
  std::filesystem::create_directories(project.path() / "node_modules" / "c");
  EXPECT_TRUE(verify_cloned_project(project.path()).empty());
  EXPECT_THAT(verify_cloned_project(project.path() / "missing"), ElementsAre("Project directory was not created"));
}

}  // namespace
}  // namespace qz::scaffold
