#pragma once
// Turning Makefile targets into runnable commands for the instruction file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz::scaffold {

struct MakeCommandEntry {
  std::string command;      // "make <target>"
  std::string description;  // the script description of the target with an empty body
  friend bool operator==(const MakeCommandEntry&, const MakeCommandEntry&) = default;
};

// The scaffolder's description rule: script name and command text in, one
// line of description out.
using ScriptDescriber = std::function<std::string(std::string_view name, std::string_view command)>;

// One Makefile line. A candidate ends with ':' or holds ": " or ":\t"; its
// target is the trimmed text before the first ':'. Special targets (leading
// '.'), variable references and paths are not offered, and neither is any
// target outside the plain name characters (ASCII [A-Za-z0-9._+@,%-] and the
// letters and digits of other scripts): the command is shown for pasting into
// a shell, so a name with ';', '|', '&', '`', '$', '=' or white space would
// change what it does.
std::optional<MakeCommandEntry> parse_makefile_target_line(std::string_view line, const ScriptDescriber& describe);

}  // namespace qz::scaffold
