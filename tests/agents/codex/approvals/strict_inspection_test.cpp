// The STRICT inspection of shell commands: the grammar it reads, the command
// rules and the write-target resolution, over the documented examples (with
// POSIX paths: the working directory is /work unless a case says otherwise).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/approvals/strict_command_rules.hpp"
#include "agents/codex/approvals/strict_shell_inspection.hpp"
#include "agents/codex/approvals/strict_write_targets.hpp"
#include "core/json/parse.hpp"

namespace qz::agents::codex {
namespace {

// The reason for a command that was read in full and still isn't approved. The classification
// carries no paths in these cases, so the number in this text is what shows how many write targets
// were found.
std::string attested(int paths) {
  return fmt::format(
      "Bash execution is not broker-attested; parsed {} candidate write path(s), but cannot prove the executable's "
      "complete side effects",
      paths);
}

// Takes the whole tool input as JSON, for cases that turn on which field supplies the words or the
// cwd. The text must be valid JSON, since the parse result is dereferenced directly.
ShellCommandClassification classify(std::string_view input_json) {
  return classify_strict_shell_command(ToolApprovalRequest{"r", "s", "Bash", *json::parse(input_json)});
}

// Builds the input object in code, so quotes and backslashes in a command reach the inspection
// exactly as the test wrote them, with no layer of JSON escaping to add.
ShellCommandClassification classify_text(std::string_view command, std::string_view cwd = "/work") {
  json::Object input;
  input.append_unchecked("command", std::string(command));
  input.append_unchecked("cwd", std::string(cwd));
  return classify_strict_shell_command(ToolApprovalRequest{"r", "s", "Bash", json::Value(std::move(input))});
}

// `label` is the expected text of the classification and `reason` the exact message. Expected
// paths have no field because the loop requires an empty list for each row.
struct TextCase {
  const char* command;
  const char* label;
  std::string reason;
};

// "malformed" marks text that breaks the grammar, such as an open quote, a separator with nothing
// beside it or a redirection without a target. "unknown" marks text whose effects can't be proven.
// A command that is read in full stays "unknown" as well, so none of these rows ends in an
// approval.
TEST(StrictShellInspectionTest, ClassifiesCommandTexts) {
  // `2>&1` and `> /dev/null` count 0 because neither writes a file; `sed -i.bak` counts 2, `f.txt`
  // and its backup; `cp a b` counts 1, the destination. The same `cp` is refused once `&&` joins
  // it to another command, while `echo` and `tee` may be chained. `MV.EXE` is reported as `mv`, so
  // a name is lowercased and loses `.exe` before its rule is chosen.
  const TextCase cases[] = {
      {"echo hi > out.txt", "unknown", attested(1)},
      {"echo hi", "unknown", attested(0)},
      {"echo hi 2>&1", "unknown", attested(0)},
      {"echo hi > /dev/null", "unknown", attested(0)},
      {"cat a.txt | tee b.txt c.txt", "unknown", attested(2)},
      {"sed -i.bak 's/a/b/' f.txt", "unknown", attested(2)},
      {"echo hi >> log.txt", "unknown", attested(1)},
      {"echo hi &> log.txt", "unknown", attested(1)},
      {"cp a b && echo done", "unknown", "`cp` is not auto-approved inside a compound shell command"},
      {"echo done; MV.EXE a b", "unknown", "`mv` is not auto-approved inside a compound shell command"},
      {"cp a b", "unknown", attested(1)},
      {"echo a;; echo b", "malformed", "shell command contains an empty command segment"},
      {"; echo b", "malformed", "shell command contains an empty command segment"},
      {"echo a;", "malformed", "shell command ends with a separator"},
      {"echo a || echo b", "unknown", attested(0)},
      {"echo a | tee f", "unknown", attested(1)},
      {"echo 'a", "malformed", "shell command contains an unterminated quote"},
      {"echo \"$HOME\"", "unknown", "dynamic expansion inside double quotes is not inspectable"},
      {"echo $(pwd)", "unknown", "dynamic shell expansion is not inspectable"},
      {"echo `pwd`", "unknown", "dynamic shell expansion is not inspectable"},
      {"echo hi &", "unknown", "background shell execution is not inspectable"},
      {"cat < in.txt", "unknown", "input redirection or heredoc syntax is not supported in STRICT mode"},
      {"cat <<EOF", "unknown", "input redirection or heredoc syntax is not supported in STRICT mode"},
      {"(cd x)", "unknown", "subshell/group syntax is not inspectable"},
      {"{ echo; }", "unknown", "subshell/group syntax is not inspectable"},
      {"echo a#b", "unknown", "shell comments are not inspectable"},
      {"> out.txt", "malformed", "redirection has no command"},
      {"echo >", "malformed", "output redirection is missing its target"},
      {"echo > ; ls", "malformed", "output redirection is missing its target"},
      {"echo hi\\", "malformed", "shell command ends with a dangling escape"},
      {"echo \"hi\\", "malformed", "dangling escape inside double quotes"},
      {"echo 'a'b\"c\"d > 'my file'", "unknown", attested(1)},
      {"touch ''", "malformed", "write target is empty"},
      {"ls -la", "unknown", "unsupported shell command `ls`; STRICT mode cannot prove its write set"},
      {"./run.sh", "unknown", "STRICT auto-approval requires a bare, PATH-resolved command name"},
      {"echo hi > ~/x", "unknown", "write target `~/x` contains expansion or an ambiguous path"},
      {"   ", "malformed", "command approval did not contain a non-empty command"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellCommandClassification result = classify_text(c.command);
    EXPECT_EQ(write_set_label(result.classification), c.label);
    EXPECT_EQ(result.reason, c.reason);
    // Holds even where the reason counts one or two targets: paths that were merely parsed are not
    // handed on as if they were the proven write set.
    EXPECT_TRUE(result.paths.empty());
  }
}

// An array in `commandArgv` takes precedence over `command`: the first row counts 0 although its
// `command` holds an `rm`. A string there is passed over, so `touch a` from `command` gives 1. An
// array in `command` is taken as words already split, which makes `a b` a single target.
TEST(StrictShellInspectionTest, ArgumentVectorsAndTheWorkingDirectory) {
  // The cwd matters just for relative targets: with cwd `work`, `/tmp/out.txt` is accepted and
  // `out.txt` is refused. An argv whose first word is blank counts as empty, whatever follows it.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"commandArgv":["echo","hi"],"command":"echo hi; rm -rf /"})", attested(0)},
      {R"({"commandArgv":"echo hi","command":"touch a","cwd":"/w"})", attested(1)},
      {R"({"command":["tee","a b"],"cwd":"/w"})", attested(1)},
      {R"({"commandArgv":[]})", "command argv is empty"},
      {R"({"commandArgv":["  ","x"]})", "command argv is empty"},
      {R"({"commandArgv":["echo",5]})", "command argv contains a non-string value"},
      {R"({"command":"echo hi > out.txt"})", "relative write target `out.txt` has no command cwd"},
      {R"({"command":"echo hi > out.txt","cwd":""})", "relative write target `out.txt` has no command cwd"},
      {R"({"command":"echo hi > out.txt","cwd":"work"})", "command cwd is not absolute"},
      {R"({"command":"echo hi > /tmp/out.txt","cwd":"work"})", attested(1)},
      {R"({"command":7})", "command approval did not contain a non-empty command"},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(classify(input).reason, reason);
  }
}

// Turns either outcome into one comparable string. Brackets keep neighbouring targets apart, so
// `[a][b]` can't be mistaken for `[ab]`. An empty result means success with nothing written, which
// differs from a refusal, where the reason is returned.
std::string targets_or_refusal(const std::vector<std::string>& words) {
  auto targets = strict_command_write_targets(words);
  if (!targets) return targets.error().reason;
  std::string joined;
  for (const std::string& target : *targets) joined += "[" + target + "]";
  return joined;
}

// `cp` writes its destination, while `mv` also lists its source because the move removes it. In
// `rm a -v - -- -- -r`, `-v` is still an option after an operand, a lone `-` is an operand, the
// first `--` ends the options, and the second `--` and `-r` are then operands: `[a][-][--][-r]`.
TEST(StrictCommandRulesTest, ReadsTheWriteSetOfEachProgram) {
  // For sed, the flags `g` and `2g` pass, but `w` (writes a file) and `e` (runs a command) are
  // refused. In `s/a\/b/c/` the escaped slash doesn't end the pattern. A delimiter may be a
  // multibyte character, though not a no-break space. Those literals are split in pieces because a
  // `\x` escape swallows following hex digits: `\xA0a` would be read as one escape.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"ECHO.EXE", "hi"}, ""},
      {{"cp.exe.exe", "a", "b"}, "[b]"},
      {{"C:/tools/cp.exe", "a", "b"}, "STRICT auto-approval requires a bare, PATH-resolved command name"},
      {{"bin/cp", "a", "b"}, "STRICT auto-approval requires a bare, PATH-resolved command name"},
      {{".hidden"}, "STRICT auto-approval requires a bare, PATH-resolved command name"},
      {{"rm", "-f", "a", "b"}, "[a][b]"},
      {{"rm", "-rf", "x"}, "unsupported option `-rf` prevents safe path analysis"},
      {{"rm", "--", "-x"}, "[-x]"},
      {{"rm"}, "rm is missing a filesystem operand"},
      {{"rm", "-dir", "x"}, "[x]"},
      {{"rm", "--FORCE=yes", "a"}, "[a]"},
      {{"rm", "--recursive", "a"}, "unsupported option `--recursive` prevents safe path analysis"},
      {{"rm", "a", "-v", "-", "--", "--", "-r"}, "[a][-][--][-r]"},
      {{"cat", "-A", "f"}, "unsupported option `-A` prevents safe path analysis"},
      {{"cat", "-n", "f"}, ""},
      {{"cat", "--show-all", "f"}, ""},
      {{"cp", "-v", "a", "b"}, "[b]"},
      {{"cp", "a", "b", "c"}, "cp is supported only with one source and one destination"},
      {{"cp", "-r", "a", "b"}, "unsupported option `-r` prevents safe path analysis"},
      {{"mv", "a", "b"}, "[a][b]"},
      {{"mv", "a"}, "mv is supported only with one source and one destination"},
      {{"mkdir", "-p", "d"}, "unsupported option `-p` prevents safe path analysis"},
      {{"mkdir", "d1", "d2"}, "[d1][d2]"},
      {{"touch", "-c", "f"}, "[f]"},
      {{"touch"}, "touch is missing a filesystem operand"},
      {{"tee", "-a", "log"}, "[log]"},
      {{"rmdir", "--ignore-fail-on-non-empty", "d"}, "[d]"},
      {{"sed", "-i", "s/a/b/g", "f"}, "[f]"},
      {{"sed", "--in-place=.orig", "-E", "s|x|y|", "f"}, "[f][f.orig]"},
      {{"sed", "-i", "", "s/a/b/", "f"}, "[f]"},
      {{"sed", "s/a/b/", "f"}, "sed without a verified in-place form can hide `w`/`e` side effects"},
      {{"sed", "-n", "-i", "s/a/b/", "f"}, "unsupported sed option `-n` prevents safe path analysis"},
      {{"sed", "-i", "s/a/b/w out", "f"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "s/a/b/e", "f"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "s/a/b/", "f", "g"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "y/a/b/", "f"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "sxaxbx", "f"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "s/a\\/b/c/", "f"}, "[f]"},
      {{"sed", "-i", "s/a/b", "f"}, "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "s\xC2\xA0" "a\xC2\xA0" "b\xC2\xA0", "f"},
       "only one simple sed substitution and one target file are supported"},
      {{"sed", "-i", "s\xC3\xA9" "a\xC3\xA9" "b\xC3\xA9" "2g", "f"}, "[f]"},
      {{"printf", "-v", "x", "y"}, ""},
      {{"echo", "-n", "x"}, ""},
  };
  for (const auto& [words, expected] : cases) {
    // The second word is added because many rows share a program name; the size check covers
    // one-word rows such as `rm`.
    SCOPED_TRACE(words.front() + (words.size() > 1 ? " " + words[1] : ""));
    EXPECT_EQ(targets_or_refusal(words), expected);
  }
}

// Resolution trims the target and joins it to the cwd without normalizing, so `../x` becomes
// `/work/../x`. `/dev/null` and descriptor targets such as `&1` drop out before a cwd is needed.
// The null device is matched by exact case: `/DEV/NULL` stays a path, and `nul` is an ordinary
// file name.
TEST(StrictWriteTargetsTest, ResolvesAgainstTheWorkingDirectory) {
  // A lone `-` is ambiguous and refused, while `-x` is a plain name. The cwd is judged when a
  // relative target needs it, so an empty list succeeds even with cwd `work`.
  const std::tuple<std::vector<std::string>, std::optional<std::string>, std::string> cases[] = {
      {{"out.txt"}, "/work", "[/work/out.txt]"},
      {{"out.txt"}, "/work/", "[/work/out.txt]"},
      {{"  out.txt  "}, "/work", "[/work/out.txt]"},
      {{"   "}, "/work", "write target is empty"},
      {{"/dev/null", "&1", "&12"}, std::nullopt, ""},
      {{"/DEV/NULL", "nul"}, "/work", "[/DEV/NULL][/work/nul]"},
      {{"*.log"}, "/work", "write target `*.log` contains expansion or an ambiguous path"},
      {{"a?b"}, "/work", "write target `a?b` contains expansion or an ambiguous path"},
      {{"$HOME/x"}, "/work", "write target `$HOME/x` contains expansion or an ambiguous path"},
      {{"%TEMP%/x"}, "/work", "write target `%TEMP%/x` contains expansion or an ambiguous path"},
      {{"a[1]"}, "/work", "write target `a[1]` contains expansion or an ambiguous path"},
      {{"{a,b}"}, "/work", "write target `{a,b}` contains expansion or an ambiguous path"},
      {{"-"}, "/work", "write target `-` contains expansion or an ambiguous path"},
      {{"-x", "../x", "./y"}, "/work", "[/work/-x][/work/../x][/work/./y]"},
      {{"/tmp/x"}, "relative", "[/tmp/x]"},
      {{"x"}, std::nullopt, "relative write target `x` has no command cwd"},
      {{"x"}, "work", "command cwd is not absolute"},
      {{}, "work", ""},
  };
  for (const auto& [targets, cwd, expected] : cases) {
    // `front()` on an empty vector is undefined, and the last row has no targets.
    SCOPED_TRACE(targets.empty() ? std::string("(none)") : targets.front());
    auto resolved = resolve_strict_write_targets(targets, cwd);
    std::string joined;
    if (!resolved) {
      joined = resolved.error().reason;
    } else {
      for (const std::string& path : *resolved) joined += "[" + path + "]";
    }
    EXPECT_EQ(joined, expected);
  }
}

}  // namespace
}  // namespace qz::agents::codex
