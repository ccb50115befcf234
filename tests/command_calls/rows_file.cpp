/*
 * Reads a rows file in two passes. The first gathers fields, joins continuation lines to them and
 * notes where blank lines fall; the second hands each field to the file or to the open block, and
 * then every block is checked as a whole. Format mistakes found on the way are added to
 * RowsFile::errors with their line, and reading goes on, so one run can report several.
 */
#include "command_calls/rows_file.hpp"

#include <algorithm>
#include <fstream>

#include "core/white_space.hpp"

namespace qz::command_calls {
namespace {

std::string trim(std::string_view text) { return std::string(trim_white_space(text)); }

// A field with its continuation lines joined; `line` is where it starts, so an error points there.
struct Field {
  int line = 0;
  std::string key;
  std::string value;
};

// `in_block` carries over between calls: the first row field after a blank line opens a block.
// fixture and env return before that, so they never open one.
void add_field(RowsFile& file, std::vector<Block>& blocks, bool& in_block, const Field& field) {
  auto fail = [&](const std::string& what) {
    file.errors.push_back(file.path.filename().string() + ":" + std::to_string(field.line) + ": " + what);
  };
  if (field.key == "fixture") {
    file.fixtures.push_back(field.value);
    return;
  }
  if (field.key == "env") {
    // Only the first equals sign splits: `A=b=c` gives the name A and the value b=c.
    const auto equals = field.value.find('=');
    if (equals == std::string::npos) return fail("env needs NAME=value");
    file.env.emplace_back(field.value.substr(0, equals), field.value.substr(equals + 1));
    return;
  }
  if (!in_block) {
    blocks.emplace_back();
    blocks.back().line = field.line;
    in_block = true;
  }
  Block& block = blocks.back();
  if (field.key == "command") {
    // A second command usually means that the blank line between two rows is absent.
    if (!block.command.empty()) return fail("a block names one command");
    block.command = field.value;
  } else if (field.key == "args") {
    block.args = field.value;
  } else if (field.key == "ok") {
    block.ok = field.value;
  } else if (field.key == "refused") {
    block.refused = field.value;
  } else if (field.key == "run") {
    block.runs.push_back(field.value);
  } else if (field.key == "keep") {
    const auto space = field.value.find(' ');
    if (space == std::string::npos) return fail("keep needs a variable and a path");
    // The first space splits: `keep: id entry.id` stores the path entry.id under the variable id.
    block.keeps.push_back({field.value.substr(0, space), trim(field.value.substr(space + 1))});
  } else if (field.key == "retry") {
    block.retry_seconds = std::stod(field.value);
  } else if (field.key == "limit") {
    block.limit_seconds = std::stod(field.value);
  } else {
    fail("unknown field `" + field.key + "`");
  }
}

// Runs once all fields are in, so their order inside a block does not matter.
void check_block(RowsFile& file, const Block& block) {
  auto fail = [&](const std::string& what) {
    file.errors.push_back(file.path.filename().string() + ":" + std::to_string(block.line) + ": " + what);
  };
  if (block.command.empty()) {
    if (block.args || block.ok || block.refused || !block.keeps.empty()) fail("a set-up step holds only run:");
    if (block.runs.empty()) fail("an empty block");
    return;
  }
  // Equal flags mean both or neither were given; a row needs exactly one.
  if (block.ok.has_value() == block.refused.has_value()) fail(block.command + ": a row expects ok: or refused:");
  const std::string& expected = block.ok ? *block.ok : block.refused.value_or("");
  if (expected.find("invalid args") != std::string::npos) {
    fail(block.command + ": a row calls with valid arguments; it never expects an invalid-args refusal");
  }
  // Only a pattern that is "<any>" as a whole is refused; inside a larger pattern it is allowed.
  if (trim(expected) == "\"<any>\"") fail(block.command + ": a row checks its answer; \"<any>\" checks nothing");
}

}  // namespace

RowsFile read_rows_file(const std::filesystem::path& path) {
  RowsFile file;
  file.path = path;
  std::ifstream in(path);
  if (!in) {
    file.errors.push_back("cannot read " + path.string());
    return file;
  }
  std::vector<Field> fields;
  std::vector<int> breaks;  // the field index each blank line comes before
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Only a # in the first column is a comment, and it does not end the field above it. An
    // indented # is continuation text.
    if (line.starts_with('#')) continue;
    // Tested before the continuation case, so a line of nothing but spaces separates blocks.
    if (trim(line).empty()) {
      breaks.push_back(static_cast<int>(fields.size()));
      continue;
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
      if (fields.empty()) {
        file.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": a continuation with no field");
        continue;
      }
      // Only one leading character goes, so deeper indentation survives.
      fields.back().value += "\n" + line.substr(1);
      continue;
    }
    // The first colon splits, which leaves those in JSON or addresses to the value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      file.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": not `field: value`");
      continue;
    }
    fields.push_back({number, trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  bool in_block = false;
  std::size_t next_break = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Blank lines in a row store equal indices: with three fields, two blank lines and a fourth
    // field, breaks is {3, 3}, and both are used up at i = 3 before that field opens a new block.
    while (next_break < breaks.size() && breaks[next_break] <= static_cast<int>(i)) {
      in_block = false;
      ++next_break;
    }
    add_field(file, file.blocks, in_block, fields[i]);
  }
  for (const Block& block : file.blocks) check_block(file, block);
  return file;
}

std::vector<std::filesystem::path> rows_files() { return rows_files(QZ_COMMAND_ROWS_DIR); }

std::vector<std::filesystem::path> rows_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".rows") files.push_back(entry.path());
  }
  // Directory iteration has no specified order.
  std::ranges::sort(files);
  return files;
}

}  // namespace qz::command_calls
