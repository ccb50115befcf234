/*
 * Checks how a skill or command file becomes a prompt, first through its separate helpers and then
 * end to end. The helper tests cover the program-name check, the splitting into words and the
 * placeholder values. The fixture tests write files below a temporary root with a home and a
 * project folder and run expand_skill on the runtime's executor until it finishes. Each expand()
 * call installs a new answerer and confirmer, so answerer_->asked() tells only what the latest
 * call asked.
 */
#include "composer/skill_expansion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "composer/template_command.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/confirm/confirmer.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::composer {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::HasError;
using qz::testing::IsOk;
using qz::testing::write_text_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(TemplateCommandTest, AllowlistCheck) {
  struct Case {
    const char* text;
    std::optional<std::string> refusal;
  };
  // An empty refusal means the program is allowed. Leading assignments are skipped, and the name
  // is what follows the last slash, so "/usr/bin/git" counts as "git" while "/usr/bin/" leaves no
  // name at all. Case matters, and a backslash does not separate folders.
  const Case cases[] = {
      {"git log -1", std::nullopt},
      {"  FOO=1 /usr/bin/git status", std::nullopt},
      {"git;rm -rf /", std::nullopt},  // only the program word is checked here
      {"rm -rf build", "Template command 'rm' is not in the allowed list"},
      {"/usr/bin/Git status", "Template command 'Git' is not in the allowed list"},
      {"C:\\bin\\git", "Template command 'C:\\bin\\git' is not in the allowed list"},
      {"", "Empty template command"},
      {"  FOO=1 ", "Empty template command"},
      {"/usr/bin/", "Empty template command"},
      {";|&", "Empty template command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_template_command(c.text), c.refusal);
  }
}

TEST(TemplateCommandTest, WordsAreSplitWithoutAShell) {
  using Words = std::optional<std::vector<std::string>>;
  // Quotes and backslashes group characters and are then dropped, and a quoted empty string still
  // counts as a word, which gives five words here.
  EXPECT_EQ(split_template_words(R"(echo 'a  b' "c\"d" e\ f  "")"), Words({"echo", "a  b", "c\"d", "e f", ""}));
  EXPECT_EQ(split_template_words("  git   log -1 "), Words({"git", "log", "-1"}));
  // One piece of shell syntax refuses the whole text, not just the word that holds it. Unfinished
  // quoting and a trailing backslash are refused in the same way.
  for (const auto* shell : {"git log | head", "echo $HOME", "echo a; rm x", "ls > out", "echo $(id)", "echo a\nb",
                            "cat <in", "echo 'unclosed", "echo \"unclosed", "sleep 1 &", "echo trailing\\"}) {
    SCOPED_TRACE(shell);
    EXPECT_EQ(split_template_words(shell), std::nullopt);
  }
}

TEST(SkillPlaceholdersTest, OrderAndValues) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Positions count from zero: "fix  login bug" gives 0 = fix, 1 = login, 2 = bug, and a position
  // past the end becomes empty text. $ARGUMENTS keeps the double space as typed. The short form
  // takes a single digit, so "$10" is $1 followed by a literal 0, giving "login0".
  const Case cases[] = {
      {"$1 / $ARGUMENTS[2] / [$ARGUMENTS[5]] / $ARGUMENTS", "login / bug / [] / fix  login bug"},
      {"${ARGUMENTS} $0 $9 $10", "fix  login bug fix  login0"},
      {"${CLAUDE_SESSION_ID} ${CLAUDE_SKILL_DIR}", "cli-1 /skills/x"},
      {"$ARGUMENTS[1]0", "login0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(substitute_placeholders(c.text, "fix  login bug", "cli-1", "/skills/x"), c.expected);
  }
  // A no-break space separates words just as a blank or a newline does.
  EXPECT_THAT(argument_words(" fix\u00A0login \n bug "), ElementsAre("fix", "login", "bug"));
}

// Answers every confirmation the same way and keeps what was asked.
class RecordingAnswerer final : public confirm::ConfirmAnswerer {
 public:
  explicit RecordingAnswerer(confirm::ConfirmOutcome outcome) : outcome_(outcome) {}
  boost::asio::awaitable<confirm::ConfirmOutcome> answer(confirm::ConfirmRequest request) override {
    // answer() runs on the runtime's executor while the test body reads through asked(), so both
    // take the mutex.
    std::lock_guard lock(mutex_);
    asked_.push_back(request.message);
    co_return outcome_;
  }
  [[nodiscard]] std::string describe() const override { return "recording"; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  confirm::ConfirmOutcome outcome_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class SkillExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved up front, because the expected texts below compare
    // against resolved paths.
    root_ = stdfs::canonical(temp_.path());
    // The project folder must exist before a template command runs, since that is the working
    // directory (see the `pwd` case).
    stdfs::create_directories(project());
  }
  [[nodiscard]] stdfs::path project() const { return root_ / "project"; }
  [[nodiscard]] stdfs::path home() const { return root_ / "home"; }

  // The default answer is a refusal, so a test that leaves it alone and still sees command output
  // proves that no approval was needed.
  Result<ExpandedSkill, std::string> expand(const stdfs::path& source, const std::string& arguments = "",
                                            confirm::ConfirmOutcome answer = confirm::ConfirmOutcome::kCancelled,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    answerer_ = std::make_shared<RecordingAnswerer>(answer);
    confirmer_ = std::make_unique<confirm::Confirmer>(answerer_);
    // The services carry a plain pointer to the confirmer. It stays valid because block_on returns
    // only after the expansion is done and the fixture keeps the confirmer until the next call.
    SkillExpansionServices services{
        .database = nullptr, .confirmer = confirmer_.get(), .home = home(), .command_timeout = timeout};
    SkillExpansionRequest request{.project_path = project().string(),
                                  .source_path = source.string(),
                                  .arguments = arguments,
                                  .cli_session_id = "cli-7"};
    return qz::testing::block_on(runtime_->executor(), expand_skill(std::move(request), services));
  }

  qz::testing::ScopedTempDir temp_;
  // Built from temp_, so it has to be declared after it.
  qz::testing::ScopedEnv data_dir_{"QUILLARBOR_APP_DATA_DIR", (temp_.path() / "data").string()};
  stdfs::path root_;
  std::shared_ptr<RecordingAnswerer> answerer_;
  std::unique_ptr<confirm::Confirmer> confirmer_;
  // Declared last and therefore destroyed first, while the confirmer and the answerer still exist.
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
};

TEST_F(SkillExpansionTest, AFileWithoutFrontMatterIsItsOwnPrompt) {
  const auto skill = home() / ".claude/commands/plain.md";
  write_text_file(skill, "Just text, no $ placeholders here.\n");
  auto expanded = expand(skill);
  ASSERT_THAT(expanded, IsOk());
  // Without a header the optional settings are null and the fork flag is false. The lone "$" and
  // the final newline come through unchanged.
  EXPECT_EQ(json::encode_text(*expanded),
            R"({"prompt":"Just text, no $ placeholders here.\n","allowed_tools":null,"model":null,"context_fork":false})");
}

// A home file runs its commands as an argument vector; every refusal stays
// in the prompt as a note; placeholders are replaced after the commands ran.
TEST_F(SkillExpansionTest, HomeSkillRunsItsTemplateCommands) {
  const auto skill = home() / ".claude/skills/greet/SKILL.md";
  // The header has an empty tool entry, which is dropped, and "Fork" with a capital, which does
  // not count as "fork". In the body, the last "!`" has no closing backtick and so stays as plain
  // text.
  write_text_file(skill,
                  "---\nallowed-tools: Read, Grep, , Bash\nmodel: opus\ncontext: Fork\n---\n"
                  "A !`echo hi` C !`rm -rf build` D !`git log | head` E !`` F !`echo $HOME` "
                  "G !`pwd` H $1 ${CLAUDE_SKILL_DIR} ${CLAUDE_SESSION_ID} I !`unclosed");
  auto expanded = expand(skill, "fix login");
  ASSERT_THAT(expanded, IsOk());
  // The newline that echo and pwd print at the end is not carried into the prompt. "$1" is the
  // second word of "fix login".
  EXPECT_EQ(expanded->prompt,
            "A hi C [blocked: Template command 'rm' is not in the allowed list] D [blocked: Template command "
            "uses shell syntax] E [blocked: Empty template command] F [blocked: Template command uses shell syntax] "
            "G " + project().string() + " H login " + skill.parent_path().string() + " cli-7 I !`unclosed");
  EXPECT_EQ(expanded->allowed_tools, std::vector<std::string>({"Read", "Grep", "Bash"}));
  EXPECT_EQ(expanded->model, "opus");
  EXPECT_FALSE(expanded->context_fork);
  EXPECT_TRUE(answerer_->asked().empty());
}

// Repository content runs only with the person's approval of its exact commands.
TEST_F(SkillExpansionTest, ProjectFileCommandsNeedApproval) {
  const auto skill = project() / ".claude/commands/status.md";
  // One allowed and one disallowed command, to show that the two refusals are independent.
  write_text_file(skill, "---\ncontext: fork\n---\nSay !`echo hi` and !`rm x`");

  auto refused = expand(skill, "", confirm::ConfirmOutcome::kCancelled);
  ASSERT_THAT(refused, IsOk());
  EXPECT_EQ(refused->prompt,
            "Say [blocked: Template commands of project files need your approval] and [blocked: Template command "
            "'rm' is not in the allowed list]");
  EXPECT_TRUE(refused->context_fork);
  // One question is asked, and it lists only what could run: "rm x" is already refused by the
  // allowlist and is left out.
  ASSERT_EQ(answerer_->asked().size(), 1u);
  EXPECT_THAT(answerer_->asked()[0], HasSubstr("\n  echo hi"));
  EXPECT_THAT(answerer_->asked()[0], ::testing::Not(HasSubstr("rm x")));

  // Having nobody to ask has the same effect as a refusal.
  auto unavailable = expand(skill, "", confirm::ConfirmOutcome::kUnavailable);
  ASSERT_THAT(unavailable, IsOk());
  EXPECT_THAT(unavailable->prompt, HasSubstr("need your approval"));

  auto approved = expand(skill, "", confirm::ConfirmOutcome::kConfirmed);
  ASSERT_THAT(approved, IsOk());
  // Approval lets echo run but does not lift the allowlist, so the second command is still
  // blocked.
  EXPECT_THAT(approved->prompt, ::testing::StartsWith("Say hi and [blocked"));
}

TEST_F(SkillExpansionTest, TemplateCommandsAreBoundedInTime) {
  const auto skill = home() / ".claude/commands/slow.md";
  // This command does not end by itself, so only the one-second limit can finish it. The outer
  // brackets belong to the file's text, hence the doubled brackets in the result.
  write_text_file(skill, "[!`tail -f /dev/null`]");
  auto expanded = expand(skill, "", confirm::ConfirmOutcome::kCancelled, std::chrono::seconds(1));
  // A timeout becomes a note in the prompt; the expansion itself still succeeds.
  ASSERT_THAT(expanded, IsOk());
  EXPECT_EQ(expanded->prompt, "[[command error: Command timed out after 1s]]");
}

TEST_F(SkillExpansionTest, OnlyFilesInsideTheClaudeFoldersAreRead) {
  write_text_file(root_ / "outside.md", "secret");
  stdfs::create_directories(home() / ".claude/commands");
  // The link lies in an allowed folder but its target does not. The target decides, and the error
  // names it instead of the link.
  stdfs::create_symlink(root_ / "outside.md", home() / ".claude/commands/link.md");
  write_text_file(project() / ".codex/prompts/p.md", "codex prompt");

  EXPECT_THAT(expand(home() / ".claude/commands/link.md"),
              HasError("Skill file path '" + (root_ / "outside.md").string() + "' is outside allowed directories"));
  // Being inside the project is not enough; the file has to be below its .claude folder.
  EXPECT_THAT(expand(project() / ".codex/prompts/p.md"),
              HasError("Skill file path '" + (project() / ".codex/prompts/p.md").string() +
                       "' is outside allowed directories"));
  // A sibling whose name only starts like the root is outside it.
  write_text_file(project() / ".claude-extra/x.md", "x");
  auto sibling = expand(project() / ".claude-extra/x.md");
  ASSERT_FALSE(sibling.has_value());
  EXPECT_THAT(sibling.error(), HasSubstr("is outside allowed directories"));
  // The path is resolved before anything is read, so a missing file fails at that step even in an
  // allowed folder.
  EXPECT_THAT(expand(project() / ".claude/missing.md"),
              HasError("Failed to resolve skill path: No such file or directory (os error 2)"));
  // These two bytes cannot occur in valid UTF-8, so the file passes the folder check and then
  // fails while being read.
  write_text_file(project() / ".claude/bad.md", std::string("\xff\xfe", 2));
  EXPECT_THAT(expand(project() / ".claude/bad.md"),
              HasError("Failed to read skill file: stream did not contain valid UTF-8"));
}

}  // namespace
}  // namespace qz::composer
