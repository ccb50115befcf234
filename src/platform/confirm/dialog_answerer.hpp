#pragma once
// Confirmation through a desktop dialog tool, for a session with a display:
// zenity, else kdialog. The texts go as separate arguments (no shell is
// involved) and the dialog carries the warning icon for a warning request.
//
// zenity: a question dialog with markup off (the text is shown exactly) and
// the cancelling button focused. kdialog decides by itself whether a text is
// rich text; the text is therefore always given as escaped rich text, so no
// character of it is read as markup.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/confirm/confirm_answerer.hpp"

namespace qz::confirm {

enum class DialogTool : std::uint8_t { kZenity, kKdialog };

// "zenity" or "kdialog": the program names looked up on the search path.
[[nodiscard]] std::string_view dialog_tool_name(DialogTool tool);

[[nodiscard]] std::vector<std::string> dialog_argv(DialogTool tool, const std::filesystem::path& program,
                                                   const ConfirmRequest& request);

[[nodiscard]] std::shared_ptr<ConfirmAnswerer> make_dialog_answerer(DialogTool tool, std::filesystem::path program);

}  // namespace qz::confirm
