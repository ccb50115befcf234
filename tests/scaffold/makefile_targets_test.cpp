/*
 * Feeds single makefile lines to parse_makefile_target_line, which gives a command and description
 * for a lone plain target and nullopt for recipes, assignments, dot targets and names holding
 * variables, slashes or shell characters.
 */
#include "scaffold/makefile_targets.hpp"

namespace qz::scaffold {
namespace {

TEST(MakefileTargetsTest, Lines) {
  // Echoes its arguments, so the description reveals what the parser passed in.
  const ScriptDescriber describe = [](std::string_view name, std::string_view command) {
    return "describe(" + std::string(name) + "," + std::string(command) + ")";
  };
  struct Case {
    std::string_view line;
    std::optional<std::string> command;
  };
  // Whitespace or the line's end must follow the colon, so "release:x" is refused. U+00A0 is
  // trimmed around a name but refused inside it.
  const Case cases[] = {
      {"build:", "make build"},
      {"test: deps", "make test"},
      {"lint:\tfmt", "make lint"},
      {"  spaced-name  : x", "make spaced-name"},
      {".PHONY: build test", std::nullopt},
      {"$(OUT): src", std::nullopt},
      {"dist/app: src", std::nullopt},
      {"CC := gcc", std::nullopt},
      {"VAR ?= a: b", std::nullopt},
      {"rm;reboot: x", std::nullopt},
      {"a|b:", std::nullopt},
      {"a&b:", std::nullopt},
      {"a`id`:", std::nullopt},
      {"build test: deps", std::nullopt},
      {": nothing", std::nullopt},
      {"\techo done", std::nullopt},
      {"release:x", std::nullopt},
      {"d\u00e9ployer:", "make d\u00e9ployer"},
      {"%.o: %.c", "make %.o"},
      {"\u00a0build\u3000: deps", "make build"},
      {"a=b: c", std::nullopt},
      {"a\u00a0b:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entry = parse_makefile_target_line(c.line, describe);
    ASSERT_EQ(entry.has_value(), c.command.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->command, *c.command);
    // substr(5) drops "make ": "make build" expects "describe(build,)", with an empty command.
    EXPECT_EQ(entry->description, "describe(" + c.command->substr(5) + ",)");
  }
}

}  // namespace
}  // namespace qz::scaffold
