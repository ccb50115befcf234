#include <gtest/gtest.h>

#include <fstream>

#include "platform/confirm/confirmer.hpp"
#include "platform/confirm/dialog_answerer.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::confirm {
namespace {

// The stream is a temporary that closes at the end of its statement, so the content is written
// before the mode changes. The owner's execute bit makes the file pass as a program in a search
// path lookup.
void make_program(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The order of the three answerers, and that a named confirm program that
// cannot be found never falls through to another way of asking.
TEST(ChooseAnswererTest, ProgramThenDialogThenTerminal) {
  qz::testing::ScopedTempDir dir;
  const auto both = dir.path() / "both";
  const auto kde = dir.path() / "kde";
  make_program(both / "zenity");
  make_program(both / "kdialog");
  make_program(both / "approve");
  make_program(kde / "kdialog");
  // These two folders are only named, never created. The choice just has to return the right path.
  const auto runtime = dir.path() / "run";
  const auto data = dir.path() / "data";

  using Kind = AnswererChoice::Kind;
  struct Case {
    const char* name;
    ConfirmEnvironment env;
    Kind kind;
    // At most one of the two paths is filled: a program for the program and dialog kinds, a socket
    // folder for the terminal kind.
    std::filesystem::path program;
    std::filesystem::path socket_dir;
  };
  // With the search path kde:both, kdialog lies in the earlier folder, yet zenity is expected: the
  // preferred tool outranks folder order. The program /opt/ok is not created by this test and is
  // still returned as given.
  const Case cases[] = {
      {"program by path", {"/opt/ok", true, both.string(), runtime, data}, Kind::kProgram, "/opt/ok", {}},
      {"program by name", {"approve", true, both.string(), runtime, data}, Kind::kProgram, both / "approve", {}},
      {"program not found", {"missing", true, both.string(), runtime, data}, Kind::kNone, {}, {}},
      {"display with zenity", {std::nullopt, true, kde.string() + ":" + both.string(), runtime, data}, Kind::kDialog,
       both / "zenity", {}},
      {"display with kdialog only", {std::nullopt, true, kde.string(), runtime, data}, Kind::kDialog, kde / "kdialog", {}},
      {"display without tools", {std::nullopt, true, "", runtime, data}, Kind::kTerminal, {}, runtime},
      {"no display", {std::nullopt, false, both.string(), runtime, data}, Kind::kTerminal, {}, runtime},
      {"no runtime folder", {std::nullopt, false, "", std::nullopt, data}, Kind::kTerminal, {}, data / "runtime"},
      {"nowhere to listen", {std::nullopt, false, "", std::nullopt, std::nullopt}, Kind::kNone, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnswererChoice choice = choose_answerer(c.env);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.program, c.program);
    EXPECT_EQ(choice.socket_dir, c.socket_dir);
    // A reason is given exactly when nothing was chosen.
    EXPECT_EQ(choice.reason.empty(), c.kind != Kind::kNone);
  }
}

// The texts reach the dialog tools as single arguments, with nothing left
// for the tool to read as markup.
TEST(DialogArgvTest, TextsAreSeparateArgumentsWithoutMarkup) {
  // The texts carry quotes, an ampersand, angle brackets, spaces and a line break, the characters
  // that a shell or a markup reader would treat specially.
  const ConfirmRequest request{.title = "Run <b>x</b>?",
                               .message = "Command: \"make & <install>\"\nFolder: /tmp",
                               .confirm_label = "Run once",
                               .cancel_label = "Cancel"};
  // Zenity is told not to read markup, so the texts stay unchanged. Each one is joined to its
  // option by an equals sign, so it cannot be taken for an option of its own.
  EXPECT_EQ(dialog_argv(DialogTool::kZenity, "/usr/bin/zenity", request),
            (std::vector<std::string>{"/usr/bin/zenity", "--question", "--no-markup", "--default-cancel",
                                      "--icon-name=dialog-warning", "--title=Run <b>x</b>?",
                                      "--text=Command: \"make & <install>\"\nFolder: /tmp", "--ok-label=Run once",
                                      "--cancel-label=Cancel"}));
  ConfirmRequest info = request;
  info.level = ConfirmLevel::kInfo;
  // Here the message is sent as rich text, so its special characters are escaped and the line
  // break becomes a break element. The title is passed through unchanged.
  EXPECT_EQ(dialog_argv(DialogTool::kKdialog, "/usr/bin/kdialog", info),
            (std::vector<std::string>{
                "/usr/bin/kdialog", "--title=Run <b>x</b>?",
                "--yesno=<qt><p style=\"white-space:pre-wrap\">Command: &quot;make &amp; &lt;install&gt;&quot;<br>"
                "Folder: /tmp</p></qt>",
                "--yes-label=Run once", "--no-label=Cancel"}));
}

}  // namespace
}  // namespace qz::confirm
