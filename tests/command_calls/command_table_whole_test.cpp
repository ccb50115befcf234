// The table stays whole: every command of the surface has a row, and every
// row names a command of the surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "command_calls/rows_file.hpp"
#include "lib/command_list_fixture.hpp"

namespace qz::command_calls {
namespace {

TEST(CommandCallTable, EveryCommandHasARowAndEveryRowNamesACommand) {
  std::set<std::string> surface;
  for (const auto& command : lib::testing::load_command_fixture()) surface.insert(command.name);
  ASSERT_EQ(surface.size(), 614u);
  std::set<std::string> with_rows;
  for (const auto& path : rows_files()) {
    const RowsFile file = read_rows_file(path);
    for (const auto& error : file.errors) ADD_FAILURE() << error;
    for (const Block& block : file.blocks) {
      if (block.command.empty()) continue;
      EXPECT_TRUE(surface.contains(block.command))
          << file.path.filename().string() << ":" << block.line << " " << block.command
          << ": not a command of the surface";
      with_rows.insert(block.command);
    }
  }
  std::vector<std::string> without;
  std::ranges::set_difference(surface, with_rows, std::back_inserter(without));
  EXPECT_TRUE(without.empty()) << without.size() << " commands have no row, among them " << without.front();
}

}  // namespace
}  // namespace qz::command_calls
