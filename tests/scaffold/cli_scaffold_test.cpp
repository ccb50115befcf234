/*
 * Runs the scaffold coroutine end to end against a small shell script that plays the generator,
 * with real folders, a template catalogue written for the test and a git identity of its own. A
 * run goes through checking, generating, installing, configuring, verifying, writing CLAUDE.md and
 * committing, and an event sink records the progress. The tests separate failures that end the
 * run, such as mismatched commands or a failing generator, from later ones that become warnings on
 * a successful result.
 */
#include "scaffold/cli_scaffold.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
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

// Turns progress events into short strings such as "generate:done", with any error text after a
// space, so a whole run can be compared as one list. The list is touched under the mutex alone,
// which allows events to arrive on another thread.
class CliEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    // Other events and payloads that do not decode are dropped, so the recorded list holds nothing
    // but progress steps.
    if (event != kScaffoldProgressEvent) return;
    auto progress = json::decode_text<ScaffoldProgress>(payload);
    if (!progress.has_value()) return;
    std::lock_guard lock(mutex_);
    steps_.push_back(progress->step + ":" + progress->status + (progress->error ? " " + *progress->error : ""));
  }
  // Returns a copy, so the caller can look through it after the lock is released.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The generator stands in for a create-app tool: it makes the folder it is
// named (or none for "--nothing") and writes a package.json there.
constexpr const char* kFakeGenerator =
    "#!/bin/sh\n"
    "[ \"$1\" = --nothing ] && exit 0\n"
    "[ \"$1\" = --fail ] && { echo broke >&2; exit 3; }\n"
    "mkdir \"$1\" && echo '{}' > \"$1/package.json\" && echo \"$2\" > \"$1/second-arg\"\n";

// One folder for the fake generator for the whole process, put on PATH
// once: the application keeps the search path it found first. Removed when
// the process exits.
struct GeneratorFolder {
  GeneratorFolder() {
    // The file name must be the first word of the command lines used below, because the shell
    // finds it through PATH.
    const auto generator = folder.path() / "create-vite";
    testing::write_text_file(generator, kFakeGenerator);
    ::chmod(generator.c_str(), 0755);
    ::setenv("PATH", (folder.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  testing::ScopedTempDir folder;
};

const std::filesystem::path& generator_folder() {
  // A function-local static is built on the first call and kept until exit, so later fixtures
  // reuse the same folder and PATH is extended once.
  static const GeneratorFolder generator;
  return generator.folder.path();
}

class CliScaffoldTest : public ::testing::Test {
 protected:
  CliScaffoldTest() {
    (void)generator_folder();
    app_.set_event_sink(events_);
    app_.create_window("main");
    identity_.set("user.name", "Scaffolder");
    identity_.set("user.email", "scaffolder@example.invalid");
    // The catalogue entry has three post commands, and the second is meant to fail: the file it
    // tests for does not exist. The command lines here and in catalogued() must stay identical, or
    // the run is refused.
    testing::write_text_file(
        resources_.path() / "templates.json",
        R"({"version":1,"updated_at":"today","templates":[{"id":"gen","name":"Generated","description":"d",)"
        R"("category":"frontend","tags":[],"repo_url":"file:///none","branch":"main","license":"MIT",)"
        R"("install_command":"mkdir -p node_modules/a node_modules/b node_modules/c","dev_command":"npm run dev",)"
        R"("icon":"zap","verified":true,"last_verified":"2026-01-01","scaffold_type":"cli",)"
        R"("cli_command":"create-vite {{PROJECT_NAME}} {{PROJECT_NAME}}","post_commands":["echo one",)"
        R"("test -e nothing-here","echo three > third"]}]})");
    // The file is named after the template id. Its placeholder is replaced by the project name,
    // which gives "app" in the first test.
    testing::write_text_file(resources_.path() / "claude-md" / "gen.md", "{{PROJECT_NAME}}\n");
  }

  // Drives the coroutine to its end on a private io_context. run() blocks until no work is left,
  // so the locals captured by reference outlive the coroutine.
  Result<ScaffoldResult, std::string> run(CliScaffoldRequest request,
                                          confirm::ConfirmOutcome answer = confirm::ConfirmOutcome::kConfirmed) {
    confirm::Confirmer confirmer(std::make_shared<testing::FixedConfirmAnswer>(answer));
    // Overrides whatever path the request carries, so cases need not set one and everything lands
    // in the temporary parent.
    request.project_path = parent_.path().string();
    boost::asio::io_context io;
    std::optional<Result<ScaffoldResult, std::string>> outcome;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> { outcome = co_await scaffold_from_cli(app_, &confirmer, request, {}); },
        boost::asio::detached);
    io.run();
    // value() throws if the coroutine finished without storing a result, so such a run cannot pass
    // for an outcome.
    return std::move(outcome).value();
  }

  // Builds the request that matches the catalogue entry; the refusal test changes one part of it
  // at a time.
  static CliScaffoldRequest catalogued(std::string name) {
    return {.template_id = "gen",
            .cli_command = "create-vite {{PROJECT_NAME}} {{PROJECT_NAME}}",
            .project_name = std::move(name),
            .post_commands = {"echo one", "test -e nothing-here", "echo three > third"}};
  }

  shell::ApplicationHandle app_;
  std::shared_ptr<CliEvents> events_ = std::make_shared<CliEvents>();
  testing::UserGitConfig identity_;
  testing::ScopedTempDir parent_;
  testing::ScopedTempDir resources_;
  // Must stay below resources_: members are initialised in declaration order, and this initialiser
  // uses that folder's path.
  testing::ScopedEnv resource_env_{"QUILLARBOR_RESOURCE_DIR", resources_.path().string()};
};

TEST_F(CliScaffoldTest, CatalogueTemplateRunsItsLinesInOrder) {
  auto result = run(catalogued("app"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto target = parent_.path() / "app";
  // A failing post command becomes a warning and the run carries on with its later steps.
  EXPECT_THAT(result->warnings, ElementsAre("Post-setup failed: 'test -e nothing-here' failed (exit code 1)"));
  EXPECT_EQ(testing::read_text_file(target / "second-arg"), "app\n");
  // The third command would have created this file, so its absence shows that the post commands
  // stop at the first failure.
  EXPECT_FALSE(std::filesystem::exists(target / "third"));
  EXPECT_EQ(testing::read_text_file(target / "CLAUDE.md"), "app\n");
  // Exact order matters here. The configure step ends in an error and has no "done", yet verify,
  // claude_md and commit still follow.
  EXPECT_THAT(
      events_->steps(),
      ElementsAre("validate:in_progress", "validate:done", "generate:in_progress", "generate:done",
                  "install:in_progress", "install:done", "configure:in_progress",
                  "configure:error 'test -e nothing-here' failed (exit code 1)", "verify:in_progress", "verify:done",
                  "claude_md:in_progress", "claude_md:done", "commit:in_progress", "commit:done", "complete:done"));
  // The log goes to the parent folder, outside the project, and the paths are quoted for the
  // shell. The format %s prints just the subject line, which uses the template's name and not its
  // id.
  const std::string log_command = "git -C " + testing::shell_quote(target.string()) + " log --format=%s > " +
                                  testing::shell_quote((parent_.path() / "log").string());
  ASSERT_EQ(std::system(log_command.c_str()), 0);
  EXPECT_EQ(testing::read_text_file(parent_.path() / "log"), "Initial scaffold from Generated\n");
}

TEST_F(CliScaffoldTest, RefusalsComeBeforeAnythingIsCreated) {
  struct Case {
    CliScaffoldRequest request;
    confirm::ConfirmOutcome answer;
    std::string error;
  };
  CliScaffoldRequest changed_line = catalogued("a");
  // The generator line and the list of post commands are each compared with the catalogue;
  // changing the one or shortening the other gives the same refusal.
  changed_line.cli_command = "create-vite {{PROJECT_NAME}}; rm -rf ~";
  CliScaffoldRequest changed_post = catalogued("b");
  changed_post.post_commands.pop_back();
  const Case cases[] = {
      {changed_line, confirm::ConfirmOutcome::kConfirmed, "The command lines do not match template 'gen'"},
      {changed_post, confirm::ConfirmOutcome::kConfirmed, "The command lines do not match template 'gen'"},
      {catalogued("c"), confirm::ConfirmOutcome::kCancelled, "Generator not confirmed: create-vite c c"},
  };
  for (const auto& c : cases) {
    auto result = run(c.request, c.answer);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  // Covers all three cases at once, including the cancelled one, whose message shows the command
  // with the name already filled in.
  EXPECT_TRUE(std::filesystem::is_empty(parent_.path()));
}

TEST_F(CliScaffoldTest, UnknownTemplateAndGeneratorFailures) {
  // The id is not in the catalogue, so there is nothing to compare the command with and it runs as
  // given. The script exits with 0 but makes no folder, so success of the command alone is not
  // enough.
  auto no_folder = run({.template_id = "free", .cli_command = "create-vite --nothing", .project_name = "gone"});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "CLI command did not create project directory");

  auto failed = run({.template_id = "free", .cli_command = "create-vite --fail", .project_name = "bad"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "CLI scaffold command failed (exit code 3)");

  // Not in the catalogue: no install, no checks; the missing CLAUDE.md
  // resource and a commit without identity are warnings.
  identity_.set("user.useConfigOnly", "true");
  // The fixture's constructor set this identity, so it has to be taken out again. With
  // user.useConfigOnly on, git does not guess one from the user and host names.
  const std::string unset = "git config --file " + testing::shell_quote(identity_.file().string()) +
                            " --unset user.email && git config --file " +
                            testing::shell_quote(identity_.file().string()) + " --unset user.name";
  ASSERT_EQ(std::system(unset.c_str()), 0);
  // Git also accepts EMAIL from the environment as an address, so it has to be absent for the
  // commit to fail.
  testing::ScopedEnv no_email{"EMAIL", std::nullopt};
  auto free = run({.template_id = "free", .cli_command = "create-vite {{PROJECT_NAME}}", .project_name = "free"});
  ASSERT_TRUE(free.has_value()) << free.error();
  ASSERT_EQ(free->warnings.size(), 2U);
  // rfind with position 0 tests for a prefix; the text after it depends on the system. The
  // warnings keep the order of the steps, CLAUDE.md before the commit.
  EXPECT_EQ(free->warnings[0].rfind("CLAUDE.md not created: Failed to read CLAUDE.md template for free: ", 0), 0U);
  EXPECT_EQ(free->warnings[1].rfind("Initial commit not made: git commit failed (exit code ", 0), 0U);
  // The sink has collected the events of all three runs, so this looks for one entry and not the
  // full list. The install step reports done even though there was no install command.
  EXPECT_THAT(events_->steps(), Contains("install:done"));
  EXPECT_EQ(events_->steps().back(), "complete:done");
}

}  // namespace
}  // namespace qz::scaffold
