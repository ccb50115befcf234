/*
 * Parses a whitespace-separated text table into rows in file order, so tests can compare them
 * index by index with the compiled list.
 */
#pragma once
// The IPC command surface as kept in fixtures/command_table.txt, independent
// of the list compiled into the core.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qz::lib::testing {

struct FixtureCommand {
  int subsystem = 0;
  bool synchronous = false;
  std::string name;
  bool takes_parameters = true;
};

// An unreadable file or a bad mode fails the calling test without stopping it, so the caller still
// gets whatever rows were parsed.
inline std::vector<FixtureCommand> load_command_fixture() {
  const char* source_dir = std::getenv("QZ_SOURCE_DIR");
  std::string path = std::string(source_dir ? source_dir : ".") + "/tests/lib/fixtures/command_table.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path << " (QZ_SOURCE_DIR names the checkout)";
  std::vector<FixtureCommand> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    FixtureCommand row;
    std::string mode;
    std::string marker;
    fields >> row.subsystem >> mode >> row.name >> marker;
    EXPECT_TRUE(mode == "sync" || mode == "async") << line;
    row.synchronous = mode == "sync";
    // The fourth field is optional: "7 async foo" leaves marker empty and takes parameters, while
    // "7 async foo none" does not.
    row.takes_parameters = marker != "none";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qz::lib::testing
