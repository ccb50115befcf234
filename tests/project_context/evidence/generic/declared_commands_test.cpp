/*
 * Gives short manifest, workflow and policy texts to the readers of declared commands and compares
 * name, command and line of what they find. Nothing touches the disk, and lines count from 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/evidence/generic/declared_commands.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// name, command, line of each declared command.
using Found = std::vector<std::tuple<std::string, std::string, std::optional<std::uint32_t>>>;

Found found(const std::vector<DeclaredCommand>& commands) {
  Found out;
  for (const auto& c : commands) out.emplace_back(c.name, c.command, c.line);
  return out;
}

TEST(DeclaredCommandsTest, CargoPackagesAndBinaries) {
  // Only the first name in [package] and the name in each [[bin]] count; those under
  // [package.metadata] and [dependencies] belong to something else.
  const auto commands = read_cargo_commands(
      "[package]\nname = \"core\"\nname = \"again\"\n[package.metadata]\nname = \"meta\"\n[dependencies]\n"
      "name = \"dep\"\n[[bin]]\nname\t=\t\"tool\"\n[[bin]]\n  name = \"other\"\n");
  EXPECT_EQ(found(commands), (Found{{"core", "cargo build / cargo test", 2},
                                    {"tool", "cargo build / cargo test", 9},
                                    {"other", "cargo build / cargo test", 11}}));
  // The manifest names a package, not a command, so the cargo command is marked as inferred; a
  // make target below is not.
  EXPECT_TRUE(commands[0].inferred);
  EXPECT_EQ(commands[0].kind, "cargo package");
}

TEST(DeclaredCommandsTest, MakeTargets) {
  const auto commands =
      read_make_targets("build: src/a.c\n\tcc -o app src/a.c\n.PHONY: build\nVAR := x\n%.o: %.c\ntest:\nbuild:\n");
  // A target defined twice is reported twice, each with its own line.
  EXPECT_EQ(found(commands), (Found{{"build", "make build", 1}, {"test", "make test", 6}, {"build", "make build", 7}}));
  EXPECT_FALSE(commands[0].inferred);
}

TEST(DeclaredCommandsTest, PackageScripts) {
  // The key written with an escape is decoded to "build!" but gets no line, as its source text
  // differs from its name.
  EXPECT_EQ(found(read_package_scripts("{\n  \"name\": \"x\",\n  \"scripts\": {\n    \"test\": \"vitest\",\n"
                                       "    \"n\": 1,\n    \"build\\u0021\": \"tsc\"\n  }\n}\n")),
            (Found{{"test", "vitest", 4}, {"build!", "tsc", std::nullopt}}));
  EXPECT_THAT(read_package_scripts("{ not json"), IsEmpty());
}

TEST(DeclaredCommandsTest, WorkflowRunSteps) {
  const auto commands = read_ci_run_steps(
      "jobs:\n  test:\n    steps:\n      - run: cargo test\n      - run: |\n          make lint\n\n"
      "          make docs\n      - run: echo done\n");
  EXPECT_EQ(found(commands), (Found{{"line 4", "cargo test", 4},
                                    {"line 6", "make lint", 6},
                                    {"line 8", "make docs", 8},
                                    {"line 9", "echo done", 9}}));
}

TEST(DeclaredCommandsTest, PolicyCommandsStartWithALauncher) {
  // `src/lib.rs` starts with no launcher and is skipped, and the repeated cargo command is
  // reported once. Launchers match in any case but keep their spelling, and a no-break or
  // ideographic space ends the name just as a plain one does.
  EXPECT_EQ(found(read_policy_commands("- Run `cargo test --all` before pushing.\n- Edit `src/lib.rs` only.\n"
                                       "- Again `cargo test --all` and `NPM ci`.\n"
                                       "- Then `npm\u00a0test` and `make\u3000docs`.\n")),
            (Found{{"cargo", "cargo test --all", 1},
                   {"NPM", "NPM ci", 3},
                   {"npm", "npm\u00a0test", 4},
                   {"make", "make\u3000docs", 4}}));
}

}  // namespace
}  // namespace qz::project_context
