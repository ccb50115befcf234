#pragma once
// The command-call table: one file of rows per subsystem, each row one call of
// one command through the bridge of a running core, with the answer it must
// give. The format, as written in rows/*.rows:
//
//   # a comment
//   fixture: cloud                      (the group's own stand-ins, before the core starts)
//   env: NAME=value                     (the core's environment, before it starts)
//
//   run: git -C ${repo} switch -c topic (a set-up step: /bin/sh in the group folder)
//
//   command: get_git_status             (a row)
//   args: {"projectPath": "${repo}"}    (the argument object; none: {})
//   ok: {"branch": "main"}              (a 200 answer matching this pattern)
//   refused: "Session not found: x"     (or a refusal matching it)
//   keep: branch branch                 (remember a field of the answer as ${branch})
//   retry: 10                           (call again until it matches, up to 10 s)
//   limit: 60                           (the call's own time limit, in seconds)
//
// Blocks are separated by blank lines; a line starting with a space continues
// the field above it (less that one space), so a JSON value or a script may
// span lines. ${name} is replaced
// everywhere by the group's variables (see group_context.hpp) and by what
// earlier rows kept. A pattern is JSON: an object matches an object holding
// at least its members, an array an array of the same length item by item,
// {"<contains>": [...]} an array holding an item matching each, "<string>",
// "<number>", "<bool>", "<array>", "<object>", "<any>" match any value of
// that kind, "re:<expression>" a string the expression finds a match in, and
// any other value only itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qz::command_calls {

struct Keep {
  std::string variable;
  std::string path;  // dotted members and indices; "." is the whole answer
};

struct Block {
  int line = 0;
  std::string command;  // empty for a set-up step
  std::optional<std::string> args;
  std::optional<std::string> ok;
  std::optional<std::string> refused;
  std::vector<std::string> runs;
  std::vector<Keep> keeps;
  double retry_seconds = 0;
  double limit_seconds = 30;
};

struct RowsFile {
  std::filesystem::path path;
  std::vector<std::string> fixtures;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<Block> blocks;
  std::vector<std::string> errors;  // what the file gets wrong, with its line
};

RowsFile read_rows_file(const std::filesystem::path& path);

// Every rows file of the table, sorted by name.
std::vector<std::filesystem::path> rows_files();
// Every rows file of `folder`, sorted by name.
std::vector<std::filesystem::path> rows_files(const std::filesystem::path& folder);

}  // namespace qz::command_calls
