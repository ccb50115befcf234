/*
 * Checks the trial run of a template, which scaffolds it in a scratch folder, reports the step
 * that failed and removes the folder again, and the inspection of a finished project that supplies
 * some of its messages. The fixture serves a bare git repository as the template and points both
 * the resource folder and TMPDIR at temporary folders of its own. A test writes the catalogue
 * first and then calls verify, which drives the coroutine to its end. The inspection is tested on
 * its own at the end, on hand-made folders and without git.
 */
#include "scaffold/template_verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/json/codec.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/finishing_steps.hpp"
#include "support/fixed_confirm_answer.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::scaffold {
namespace {

using ::testing::ElementsAre;

// What the run's temporary folder (TMPDIR) holds.
std::set<std::string> scratch_folders() {
  // temp_directory_path follows TMPDIR, which the fixture sets to a folder of its own, so whatever
  // is listed here was left by the run under test.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class TemplateVerificationTest : public ::testing::Test {
 protected:
  TemplateVerificationTest() {
    source_.commit_file("package.json", "{}\n");
    source_.git("clone -q --bare . " + testing::shell_quote((remotes_.path() / "tpl.git").string()));
  }

  // Rewrites the catalogue with the one template tpl. The fixed part lacks install_command and
  // scaffold_type, which fields has to supply; it follows a comma, so it must not be empty.
  void catalogue(const std::string& fields) {
    testing::write_text_file(
        resources_.path() / "templates.json",
        R"({"version":1,"updated_at":"today","templates":[{"id":"tpl","name":"T","description":"d",)"
        R"("category":"frontend","tags":[],"repo_url":"file://)" +
            (remotes_.path() / "tpl.git").string() +
            R"(","branch":"main","license":"MIT","dev_command":"npm run dev","icon":"zap","verified":true,)"
            R"("last_verified":"2026-01-01",)" +
            fields + "}]}");
  }

  // Runs the verification to its end on a local io_context. The confirmer and the context live on
  // this stack frame, which is enough because run does not return before the coroutine is done.
  Result<VerifyTemplateResult, std::string> verify(
      confirm::ConfirmOutcome answer = confirm::ConfirmOutcome::kConfirmed) {
    confirm::Confirmer confirmer(std::make_shared<testing::FixedConfirmAnswer>(answer));
    boost::asio::io_context io;
    std::optional<Result<VerifyTemplateResult, std::string>> outcome;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { outcome = co_await verify_template(app_, &confirmer, "tpl"); },
        boost::asio::detached);
    io.run();
    return std::move(outcome).value();
  }

  shell::ApplicationHandle app_;
  testing::GitRepo source_;
  testing::ScopedTempDir remotes_;
  testing::ScopedTempDir resources_;
  testing::ScopedEnv resource_env_{"QUILLARBOR_RESOURCE_DIR", resources_.path().string()};
  testing::ScopedTempDir scratch_base_;
  // The order of these members matters. The other temporary folders are made before TMPDIR changes
  // and so lie outside scratch_base_, where scratch_folders would count them. On the way out this
  // variable is restored before the folder it names is removed.
  testing::ScopedEnv tmpdir_env_{"TMPDIR", scratch_base_.path().string()};
};

TEST_F(TemplateVerificationTest, OutcomesByStepLeaveNothingBehind) {
  struct Case {
    std::string fields;
    std::optional<std::string> step;
    std::optional<std::string> error;
  };
  // An install that succeeds can still fail verification: mkdir node_modules exits with 0 but
  // leaves the folder empty. A failing install is also reported at verify, where its message and
  // the missing dependencies are joined by a semicolon. An unknown tool or the misspelt git_clone
  // is caught at prerequisites. The command mkdir other succeeds too, but the project's folder is
  // not there, while the placeholder in the last case creates it under the expected name.
  const Case cases[] = {
      {R"("install_command":"mkdir -p node_modules/a node_modules/b node_modules/c","scaffold_type":"git-clone")",
       std::nullopt, std::nullopt},
      {R"("install_command":"mkdir node_modules","scaffold_type":"git-clone")", "verify",
       "node_modules appears empty \u2014 run 'mkdir node_modules' manually"},
      {R"("install_command":"test -e nothing","scaffold_type":"git-clone")", "verify",
       "Install failed: test -e nothing (exit code 1); Dependencies not installed \u2014 run 'test -e nothing' "
       "manually"},
      {R"("install_command":"no-such-tool-here i","scaffold_type":"git-clone")", "prerequisites",
       "Missing tools: no-such-tool-here"},
      {R"("install_command":"echo","scaffold_type":"git_clone")", "prerequisites", "Unknown scaffold_type: git_clone"},
      {R"("install_command":"echo","scaffold_type":"cli","cli_command":"mkdir other")", "generate",
       "CLI command did not create project directory"},
      {R"("install_command":"echo","scaffold_type":"cli","cli_command":"mkdir {{PROJECT_NAME}}")", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    catalogue(c.fields);
    auto result = verify();
    // A template that fails its verification is still a value with step and error filled in; the
    // error branch is seen in the next test, when the run was not confirmed.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->template_id, "tpl");
    EXPECT_EQ(result->success, !c.step.has_value()) << c.fields;
    EXPECT_EQ(result->step_failed, c.step) << c.fields;
    EXPECT_EQ(result->error, c.error) << c.fields;
  }
  // Looked at after the whole table, so the scratch folders of failed runs must be gone as well as
  // those of successful ones.
  EXPECT_TRUE(scratch_folders().empty());
}

TEST_F(TemplateVerificationTest, UnconfirmedRunsNothingAndCreatesNothing) {
  // The install command would create this folder, which lies outside the scratch area, so a
  // clean-up there could not hide that it ran.
  const auto marker = remotes_.path() / "ran";
  catalogue(R"("install_command":"mkdir )" + marker.string() + R"(","scaffold_type":"git-clone")");
  auto result = verify(confirm::ConfirmOutcome::kCancelled);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Verification not confirmed: tpl");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(scratch_folders().empty());

  // A result that was hardly filled in is a failure by default. Unset optionals are written as
  // null and no warnings as an empty list, so the keys are present either way.
  VerifyTemplateResult shape;
  shape.template_id = "tpl";
  shape.duration_ms = 7;
  EXPECT_EQ(json::encode_text(shape),
            R"({"template_id":"tpl","success":false,"duration_ms":7,"step_failed":null,"error":null,"warnings":[]})");
}

}  // namespace
}  // namespace qz::scaffold

namespace qz::scaffold {
namespace {

TEST(ScaffoldIssuesTest, ChecksByManifestAndInstallLine) {
  testing::ScopedTempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string install;
    std::vector<std::string> issues;
  };
  // One visible package is enough, but names that begin with a dot do not count: .bin and
  // .package-lock.json alone make node_modules appear empty. A docker install line replaces the
  // node_modules check with one for a compose file, even beside a package.json. A pyproject.toml
  // with uv asks for a virtual environment, and the Go project has nothing to check.
  const Case cases[] = {
      {"one-dependency",
       {"package.json", "node_modules/.package-lock.json", "node_modules/left-pad/index.js"},
       "npm install",
       {}},
      {"hidden-only",
       {"package.json", "node_modules/.package-lock.json", "node_modules/.bin/x"},
       "npm install",
       {"node_modules appears empty \u2014 run 'npm install' manually"}},
      {"not-installed",
       {"package.json"},
       "pnpm install",
       {"Dependencies not installed \u2014 run 'pnpm install' manually"}},
      {"docker", {"package.json", "compose.yaml"}, "docker compose build", {}},
      {"docker-no-compose", {"package.json"}, "docker compose build", {"Docker Compose file not found in project"}},
      {"uv", {"pyproject.toml"}, "uv sync", {"Virtual environment missing \u2014 run 'uv sync' manually"}},
      {"plain", {"main.go"}, "go mod download", {}},
  };
  for (const auto& c : cases) {
    const auto project = dir.path() / c.name;
    // The files are empty, so the result rests on which names exist and on the install line, not
    // on any contents.
    for (const std::string& file : c.files) testing::write_text_file(project / file, "");
    TemplateEntry entry;
    entry.install_command = c.install;
    EXPECT_EQ(collect_scaffold_issues(project, entry), c.issues) << c.name;
  }
  // A missing folder is reported as the single issue, with no follow-up complaints about its
  // contents.
  EXPECT_EQ(collect_scaffold_issues(dir.path() / "absent", TemplateEntry{}),
            std::vector<std::string>{"Project directory was not created"});
}

}  // namespace
}  // namespace qz::scaffold
