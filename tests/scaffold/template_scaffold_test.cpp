/*
 * Runs the whole scaffold of a template against real git repositories in temporary folders, then
 * checks the progress events, the commits, the files and the warnings. The fixture commits a small
 * template with links that lead outside it and makes a bare clone to serve as the remote. A test
 * first publishes a catalogue entry that points at this remote, then scaffolds from it; the
 * catalogue is found through an environment variable set by the fixture. Steps are gathered by an
 * event sink shared with the application handle. The last test needs none of this and checks how
 * tool names are taken from command lines.
 */
#include "scaffold/template_scaffold.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/shell/application_handle.hpp"
#include "support/fixed_confirm_answer.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::scaffold {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps each progress event as step:status in order of arrival. Other events are passed over, and
// so is a payload that does not decode, which a test would notice as a missing step. The mutex
// guards the list, as deliver and steps may be called from different threads.
class StepEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    if (event != kScaffoldProgressEvent) return;
    auto progress = json::decode_text<ScaffoldProgress>(payload);
    if (!progress.has_value()) return;
    std::lock_guard lock(mutex_);
    steps_.push_back(progress->step + ":" + progress->status);
  }
  // Returns a copy made under the lock, so the caller can go through it while events still arrive.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

class TemplateScaffoldTest : public ::testing::Test {
 protected:
  TemplateScaffoldTest() {
    app_.set_event_sink(events_);
    app_.create_window("main");
    // The scaffold makes commits of its own and git needs a name and an email for them.
    // EarlyFailuresStopTheRun takes this identity away again.
    identity_.set("user.name", "Scaffolder");
    identity_.set("user.email", "scaffolder@example.invalid");
    // These files lie outside the template and the project. The tests look at them afterwards to
    // see that nothing was written or deleted through a link.
    testing::write_text_file(outside_.path() / "kept.md", "outside\n");
    testing::write_text_file(outside_.path() / "folder" / "inner", "outside\n");
    source_.write("README.md", "hello\n");
    source_.write("package.json", "{}\n");
    source_.write("docs/guide.md", "drop me\n");
    source_.write("keep/inner", "keep\n");
    // The template ships CLAUDE.md as a link to the outside file, so writing the generated text
    // through it would overwrite kept.md. The second link leads to a folder and is used by the
    // clean-up path link/inner.
    std::filesystem::create_symlink(outside_.path() / "kept.md", source_.path() / "CLAUDE.md");
    std::filesystem::create_symlink(outside_.path() / "folder", source_.path() / "link");
    source_.git("add -A");
    source_.git("commit -q -m template-history");
    // The bare clone is taken after the commit and is what repo_url names, so changes made to
    // source_ from here on would not reach a scaffold.
    source_.git("clone -q --bare . " + testing::shell_quote((remotes_.path() / "tpl.git").string()));
    // The text is stored under the template's id, tpl, and has two placeholders that the scaffold
    // fills with the project's and the template's names.
    testing::write_text_file(resources_.path() / "claude-md" / "tpl.md", "# {{PROJECT_NAME}} ({{TEMPLATE_NAME}})\n");
  }

  // Writes a catalogue with the one template tpl. The install command is pasted into the JSON
  // unescaped, so it must hold no double quotes or backslashes. Of the clean-up paths just docs
  // may be removed: the others climb out of the project, are absolute, pass through a link or do
  // not exist, and none of them may fail the run.
  void publish(const std::string& install_command) {
    const std::string entry =
        R"({"id":"tpl","name":"Tiny Template","description":"d","category":"frontend","tags":[],)"
        R"("repo_url":"file://)" +
        (remotes_.path() / "tpl.git").string() + R"(","branch":"main","license":"MIT","install_command":")" +
        install_command +
        R"(","dev_command":"npm run dev","icon":"zap","verified":true,"last_verified":"2026-01-01",)"
        R"("scaffold_type":"git-clone","post_clone_cleanup":["docs","../victim","/abs","link/inner","missing"]})";
    testing::write_text_file(resources_.path() / "templates.json",
                             R"({"version":1,"updated_at":"today","templates":[)" + entry + "]}");
  }

  // Scaffolds from tpl into parent_ and waits for the result. Without an answer the scaffold gets
  // a null confirmer, as when nobody can be asked; with one, the confirmer gives that answer. A
  // telemetry_failure is what the telemetry step reports back.
  Result<ScaffoldResult, std::string> scaffold(std::string name, std::optional<confirm::ConfirmOutcome> answer,
                                               std::optional<std::string> telemetry_failure = std::nullopt) {
    std::shared_ptr<testing::FixedConfirmAnswer> answerer;
    std::optional<confirm::Confirmer> confirmer;
    if (answer) confirmer.emplace(std::make_shared<testing::FixedConfirmAnswer>(*answer));
    // The closure is itself a coroutine and reads its captures while it runs, so it is held in a
    // local that outlives io.run(). The project arrives by value and is therefore kept in the
    // coroutine's own frame.
    TelemetryBootstrap telemetry =
        [this, telemetry_failure](std::string project) -> boost::asio::awaitable<std::optional<std::string>> {
      telemetry_projects_.push_back(project);
      co_return telemetry_failure;
    };
    boost::asio::io_context io;
    std::optional<Result<ScaffoldResult, std::string>> outcome;
    TemplateScaffoldRequest request{
        .template_id = "tpl", .project_path = parent_.path().string(), .project_name = name};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          outcome = co_await scaffold_from_template(app_, confirmer ? &*confirmer : nullptr, request, telemetry);
        },
        boost::asio::detached);
    // run returns once no work is left, so the references captured above stay valid for the
    // coroutine's whole life and the outcome is set by then. Had the coroutine ended without a
    // result, value() would throw and fail the test.
    io.run();
    return std::move(outcome).value();
  }

  // Returns what git prints for a command in the folder. The folder is quoted but args goes to the
  // shell as written, and since stderr is discarded a failing git command shows up as missing
  // output.
  std::string git_in(const std::filesystem::path& folder, const std::string& args) {
    std::string out;
    const std::string command = "git -C " + testing::shell_quote(folder.string()) + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

  shell::ApplicationHandle app_;
  std::shared_ptr<StepEvents> events_ = std::make_shared<StepEvents>();
  testing::UserGitConfig identity_;
  testing::GitRepo source_;
  testing::ScopedTempDir remotes_;
  testing::ScopedTempDir parent_;
  testing::ScopedTempDir outside_;
  testing::ScopedTempDir resources_;
  // Must stay below resources_, because members are initialised in order of declaration and this
  // one reads that folder's path.
  testing::ScopedEnv resource_env_{"QUILLARBOR_RESOURCE_DIR", resources_.path().string()};
  std::vector<std::string> telemetry_projects_;
};

TEST_F(TemplateScaffoldTest, ClonesCleansCommitsAndFinishes) {
  // Plain folders stand in for packages, so the verify step finds node_modules filled without npm
  // or a network.
  publish("mkdir -p node_modules/a node_modules/b node_modules/c");
  auto result = scaffold("shop", confirm::ConfirmOutcome::kConfirmed);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto target = parent_.path() / "shop";
  EXPECT_EQ(*result, (ScaffoldResult{target.string(), "shop", "tpl", {}}));
  // ElementsAre fixes the order and allows no further events, so a new step in the scaffold has to
  // be added here as well.
  EXPECT_THAT(events_->steps(), ElementsAre("validate:in_progress", "validate:done", "clone:in_progress", "clone:done",
                                            "clean:in_progress", "clean:done", "install:in_progress", "install:done",
                                            "verify:in_progress", "verify:done", "claude_md:in_progress",
                                            "claude_md:done", "commit:in_progress", "commit:done", "complete:done"));
  // The log lists the newest commit first. The template's own commit, template-history, must not
  // appear: the project starts with a history of its own.
  EXPECT_EQ(git_in(target, "log --format=%s"),
            "Add CLAUDE.md and post-install changes\nInitial scaffold from Tiny Template\n");
  EXPECT_EQ(telemetry_projects_, std::vector<std::string>{target.string()});

  // The template's link was replaced by a file; what it pointed at is kept.
  EXPECT_FALSE(std::filesystem::is_symlink(target / "CLAUDE.md"));
  EXPECT_EQ(testing::read_text_file(target / "CLAUDE.md"), "# shop (Tiny Template)\n");
  EXPECT_EQ(testing::read_text_file(outside_.path() / "kept.md"), "outside\n");

  // Clean-up stays beneath the project and does not pass through links.
  EXPECT_FALSE(std::filesystem::exists(target / "docs"));
  EXPECT_TRUE(std::filesystem::exists(target / "keep" / "inner"));
  EXPECT_TRUE(std::filesystem::exists(outside_.path() / "folder" / "inner"));
}

TEST_F(TemplateScaffoldTest, UnconfirmedInstallIsSkippedWithAWarning) {
  // The install command would create this folder beside the projects, so its existence tells
  // whether the command ran.
  const auto marker = parent_.path() / "ran";
  publish("mkdir " + marker.string());
  // A cancelled question and a missing confirmer must come out the same. Each round uses its own
  // project name, as the first one leaves its folder in parent_.
  for (auto answer : {std::optional(confirm::ConfirmOutcome::kCancelled), std::optional<confirm::ConfirmOutcome>()}) {
    const std::string name = answer ? "declined" : "nobody";
    auto result = scaffold(name, answer, std::string("no receiver"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The project is still made and the three problems are listed in the order met: the skipped
    // install, the dependencies then found missing, and the telemetry message.
    EXPECT_THAT(result->warnings,
                ElementsAre(StartsWith("Install skipped: \"mkdir "),
                            "Dependencies not installed \u2014 run 'mkdir " + marker.string() + "' manually",
                            "Telemetry bootstrap: no receiver"));
  }
}

TEST_F(TemplateScaffoldTest, EarlyFailuresStopTheRun) {
  publish("npm install");
  // The lookup fails before anything needs a confirmer or the telemetry callback, so both are left
  // empty, and no progress event is sent.
  TemplateScaffoldRequest unknown{.template_id = "nope", .project_path = parent_.path().string(), .project_name = "x"};
  boost::asio::io_context io;
  std::optional<Result<ScaffoldResult, std::string>> outcome;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { outcome = co_await scaffold_from_template(app_, nullptr, unknown, {}); },
      boost::asio::detached);
  io.run();
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), "Template not found: nope");
  EXPECT_TRUE(events_->steps().empty());

  // Without an identity git refuses the first commit.
  identity_.set("user.useConfigOnly", "true");
  identity_.set("user.name", "");
  // Git can also take parts of an identity from the environment, so these variables are cleared
  // until the test ends.
  testing::ScopedEnv no_email{"EMAIL", std::nullopt};
  testing::ScopedEnv no_author{"GIT_AUTHOR_NAME", std::nullopt};
  testing::ScopedEnv no_committer{"GIT_COMMITTER_NAME", std::nullopt};
  // The email is removed from the file, not just emptied. git config fails when the key is absent,
  // so the check on the exit code also proves that it had been set.
  std::string unset = "git config --file " + testing::shell_quote(identity_.file().string()) + " --unset user.email";
  ASSERT_EQ(std::system(unset.c_str()), 0);
  auto result = scaffold("anon", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("git commit failed (exit code "));
  // The first commit belongs to the clean step, so that step reports the error. The cloned files
  // are left in place after the failure.
  EXPECT_THAT(events_->steps(), Contains("clean:error"));
  EXPECT_TRUE(std::filesystem::exists(parent_.path() / "anon" / "README.md"));
}

// Leading assignments are skipped, so the first line gives npm. The second npm, from npm run
// setup, is not repeated, and A=1 names no program and adds nothing. git comes last although no
// command mentions it.
TEST(TemplateToolsTest, EachProgramOnceAndGit) {
  TemplateEntry entry;
  entry.install_command = "NODE_ENV=production npm ci";
  entry.cli_command = "npx create-thing app";
  entry.post_commands = std::vector<std::string>{"npm run setup", "A=1"};
  EXPECT_THAT(required_template_tools(entry), ElementsAre("npm", "npx", "git"));
}

}  // namespace
}  // namespace qz::scaffold
