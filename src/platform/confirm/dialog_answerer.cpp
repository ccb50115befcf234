/*
 * Builds the command line of a desktop dialog and leaves running it to a ProgramAnswerer, which
 * reads the answer from the exit code. The two tools take different options, so dialog_argv has a
 * form for each. Only the kdialog form turns the message into escaped rich text.
 */
#include "platform/confirm/dialog_answerer.hpp"

#include "platform/confirm/program_answerer.hpp"

namespace qz::confirm {
namespace dialog_answerer_detail {

// Rich text that shows `text` as it is: markup characters escaped, line
// breaks kept, runs of spaces not collapsed.
std::string as_escaped_rich_text(std::string_view text) {
  std::string out = "<qt><p style=\"white-space:pre-wrap\">";
  // Works byte by byte, which is fine for UTF-8: the bytes of a multi-byte character are all 0x80
  // or above and reach the default case unchanged. An ampersand is escaped too, so a message that
  // already contains "&lt;" is shown with those four characters.
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out.push_back(c);
    }
  }
  out += "</p></qt>";
  return out;
}

}  // namespace dialog_answerer_detail

std::string_view dialog_tool_name(DialogTool tool) { return tool == DialogTool::kZenity ? "zenity" : "kdialog"; }

std::vector<std::string> dialog_argv(DialogTool tool, const std::filesystem::path& program,
                                     const ConfirmRequest& request) {
  const bool warning = request.level == ConfirmLevel::kWarning;
  if (tool == DialogTool::kZenity) {
    // Each option and its text form one argument, so a title that begins with a dash is still read
    // as the title.
    return {program.string(),
            "--question",
            "--no-markup",
            "--default-cancel",
            warning ? "--icon-name=dialog-warning" : "--icon-name=dialog-information",
            "--title=" + request.title,
            "--text=" + request.message,
            "--ok-label=" + request.confirm_label,
            "--cancel-label=" + request.cancel_label};
  }
  return {program.string(),
          "--title=" + request.title,
          (warning ? "--warningyesno=" : "--yesno=") + dialog_answerer_detail::as_escaped_rich_text(request.message),
          "--yes-label=" + request.confirm_label,
          "--no-label=" + request.cancel_label};
}

std::shared_ptr<ConfirmAnswerer> make_dialog_answerer(DialogTool tool, std::filesystem::path program) {
  // Tool and program are captured by value because the command is built for each request, after
  // this function has returned.
  auto command = [tool, program](const ConfirmRequest& request) {
    return AnswerProgramRun{dialog_argv(tool, program, request), std::nullopt};
  };
  return std::make_shared<ProgramAnswerer>(std::string(dialog_tool_name(tool)) + " dialog", std::move(command));
}

}  // namespace qz::confirm
