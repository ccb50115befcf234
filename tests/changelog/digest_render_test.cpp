/*
 * Checks how a model's answer, either plain text or JSON, is turned into a Markdown session
 * digest. Known keys become sections in a fixed order, extra keys become sections after them, and
 * an answer that cannot be rendered in full is kept as it came. Each case is rendered twice, since
 * the output must also be valid input.
 */
#include "changelog/digest_render.hpp"

#include <gtest/gtest.h>

namespace qz::changelog {
namespace {

TEST(RenderSessionDigest, Answers) {
  // A closed fence is removed, but only the json label goes with it: "markdown" stays as the first
  // line. An unclosed fence leaves the answer untouched.
  const std::string fence = "```";
  // Arrays become bullets and strings plain lines; empty items are skipped. "in_progress" and
  // "open" share one section, with Grammar before Docs although "open" comes first in the JSON. A
  // nested object, a key without letters such as "__", or extras with no known section make the
  // whole answer come back verbatim, so nothing is lost.
  const struct {
    std::string answer;
    std::string digest;
  } cases[] = {
      {"  ## Objective\nShip it\n\n", "## Objective\nShip it"},
      {" \n ", ""},
      {fence + "json\n" + fence, ""},
      {fence + "json\n{\"summary\": \"  All done.  \"}\n" + fence, "All done."},
      {R"({"summary": "", "digest": "Text"})", "Text"},
      {R"({"summary": 5, "text": "T"})", "T"},
      {R"({"objective": "Ship the parser", "accomplished": ["Lexer", "", "Tests"], "open": "Docs", )"
       R"("in_progress": ["Grammar"], "current_state": "Green"})",
       "## Objective\nShip the parser\n\n## Accomplished\n- Lexer\n- Tests\n\n## In progress / open\n- Grammar\nDocs"
       "\n\n## Current state\nGreen"},
      {R"({"Current State": "Green", "Objective": "X"})", "## Objective\nX\n\n## Current state\nGreen"},
      {R"({"In Progress / Open": ["x"], "OBJECTIVE": "y"})", "## Objective\ny\n\n## In progress / open\n- x"},
      {R"({"objective": "X", "nextSteps": ["a", "b"]})", "## Objective\nX\n\n## Next steps\n- a\n- b"},
      {R"({"objective": "X", "risks-and-notes": "r"})", "## Objective\nX\n\n## Risks and notes\nr"},
      {R"({"notes": "only extras"})", R"({"notes": "only extras"})"},
      {R"({"objective": "X", "details": {"a": 1}})", R"({"objective": "X", "details": {"a": 1}})"},
      {R"({"objective": null, "accomplished": []})", R"({"objective": null, "accomplished": []})"},
      {R"({"objective": "X", "__": "y"})", R"({"objective": "X", "__": "y"})"},
      {fence + "markdown\n## Objective\nX\n" + fence, "markdown\n## Objective\nX"},
      {fence + "json\n{\"a\": 1}", fence + "json\n{\"a\": 1}"},
      {R"({"objective": 3, "accomplished": [true, 2.5]})", "## Objective\n3\n\n## Accomplished\n- true\n- 2.5"},
      // Typographic quotes and a non-breaking space are not part of a key;
      // a capital beyond ASCII opens a word of an extra heading, and a
      // heading's first letter is raised beyond ASCII too.
      {"{\"\u201cObjective\u201d\": \"X\", \"current\u00a0state\": \"G\"}", "## Objective\nX\n\n## Current state\nG"},
      {"{\"objective\": \"X\", \"prochaines\u00c9tapes\": \"y\"}", "## Objective\nX\n\n## Prochaines \u00e9tapes\ny"},
      {"{\"objective\": \"X\", \"\u00e9tat\": \"y\"}", "## Objective\nX\n\n## \u00c9tat\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto digest = render_session_digest(c.answer);
    EXPECT_EQ(digest, c.digest);
    // Rendering a digest again must change nothing, which also holds for answers returned as raw
    // JSON.
    EXPECT_EQ(render_session_digest(digest), digest);
  }
}

}  // namespace
}  // namespace qz::changelog
