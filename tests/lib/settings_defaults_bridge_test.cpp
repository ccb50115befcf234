// The built-in documentation prompts as the interface first sees them: a
// running core without a settings file answers get_settings with its
// defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

// Characters, not bytes: the deployment prompt holds two em dashes.
std::size_t code_points(std::string_view text) {
  // In UTF-8 a continuation byte has the bits 10xxxxxx, so counting the other bytes counts each
  // character once. An em dash takes three bytes and counts as one, so two of them explain the
  // deployment row: 1895 bytes, 1891 characters.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct PromptCase {
  const char* category;
  std::size_t characters;
  std::size_t bytes;
  // The number of "- " lines between the heading and the closing paragraph.
  std::size_t topics;
  // Held without the space that follows it; the test appends one, so a second sentence has to
  // follow on the same line.
  const char* first_sentence;
};

// The row count is also the expected number of prompts, so a prompt added to the defaults needs a
// row here. Rows are looked up by category, so their order is free.
constexpr PromptCase kPrompts[] = {
    {"deployment", 1891, 1895, 8,
     "Create publication-ready deployment and release documentation for release engineers, platform/DevOps teams, "
     "technical leads, and on-call responders."},
    {"operations", 1952, 1952, 8,
     "Create production-grade operations documentation for service owners, SRE/operations teams, on-call engineers, "
     "and support escalation staff working under time pressure."},
    {"configuration", 2023, 2023, 8,
     "Create authoritative configuration documentation for developers, operators, security reviewers, "
     "administrators, and deployment automation owners."},
    {"coding", 2207, 2207, 9,
     "Create maintainer-grade engineering documentation for new contributors, experienced maintainers, reviewers, "
     "architects, and incident investigators."},
    {"end-user", 2142, 2142, 8,
     "Create polished, task-oriented product documentation for first-time users, experienced users, administrators "
     "where relevant, accessibility users, and support staff."},
};

// Each prompt keeps its full length and shape: an opening of two sentences,
// the topics announced by "Cover, where applicable:", one line each, and a
// closing paragraph, with no line break at the end.
TEST(SettingsDefaultsBridgeTest, DocumentationPromptsHaveTheirLengthAndShape) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  auto reply = AppProcess::invoke(*bridge, "get_settings");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto settings = json::parse(reply.body);
  ASSERT_TRUE(settings.has_value()) << reply.body;
  const json::Value* prompts = settings->find("documentationPrompts");
  ASSERT_NE(prompts, nullptr) << reply.body;
  // Equal sizes, together with the lookup of each distinct category below, rule out a prompt that
  // has no row.
  ASSERT_EQ(prompts->as_object()->size(), std::size(kPrompts));

  for (const auto& expected : kPrompts) {
    SCOPED_TRACE(expected.category);
    const json::Value* prompt = prompts->find(expected.category);
    ASSERT_NE(prompt, nullptr);
    const std::string& text = *prompt->as_string();
    EXPECT_EQ(code_points(text), expected.characters);
    EXPECT_EQ(text.size(), expected.bytes);
    EXPECT_TRUE(text.starts_with(std::string(expected.first_sentence) + " ")) << text.substr(0, 200);

    const std::size_t first_break = text.find("\n\n");
    // Without any blank line first_break is npos and the sum wraps round to 1, but this search
    // then finds nothing either, so the assertion below covers both breaks.
    const std::size_t second_break = text.find("\n\n", first_break + 2);
    ASSERT_NE(second_break, std::string::npos);
    EXPECT_EQ(text.find("\n\n", second_break + 2), std::string::npos) << "more than three paragraphs";
    EXPECT_EQ(text.find('\n'), first_break) << "the opening is one line";
    EXPECT_EQ(std::ranges::count(text.substr(0, first_break), '.'), 2) << "two sentences open the prompt";
    // Skips the two line breaks after the opening and stops before those ahead of the closing, so
    // the last topic has no line break after it.
    const std::string middle = text.substr(first_break + 2, second_break - first_break - 2);
    const std::size_t heading_end = middle.find('\n');
    EXPECT_TRUE(middle.substr(0, heading_end).ends_with(". Cover, where applicable:")) << middle.substr(0, heading_end);
    std::size_t topics = 0;
    // Starts at the break that ends the heading, so each break found introduces one topic line:
    // eight topics mean eight breaks. Without a break the loop is skipped and the count stays 0.
    for (std::size_t at = heading_end; at != std::string::npos; at = middle.find('\n', at + 1)) {
      EXPECT_EQ(middle.compare(at + 1, 2, "- "), 0) << middle.substr(at + 1, 60);
      ++topics;
    }
    EXPECT_EQ(topics, expected.topics);
    const std::string closing = text.substr(second_break + 2);
    EXPECT_EQ(closing.find('\n'), std::string::npos) << "the closing is one line, with no break at the end";
    EXPECT_EQ(std::ranges::count(closing, '.'), 3) << closing;
  }
  // The loop has already asserted that this entry exists, and a failed assertion there leaves the
  // test before this dereference.
  const std::string& coding = *prompts->find("coding")->as_string();
  EXPECT_TRUE(coding.ends_with(" Never invent architecture, APIs, commands, guarantees, or test results."));
}

}  // namespace
}  // namespace qz::lib::testing
