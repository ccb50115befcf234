/*
 * Pins the rules around a spec: which filenames are accepted, which paths are found in its text,
 * how a model's answer is unwrapped and how the repair message is put together. The tests with a
 * fixture build a small project in a temporary folder and check what is read from it: file
 * excerpts, action-parity verdicts and the context text. Several expected strings are compared
 * whole, so a change of wording, order or blank lines in the code under test shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "documentation/spec_writer/action_parity.hpp"
#include "documentation/spec_writer/parity_landmines.hpp"
#include "documentation/spec_writer/project_excerpts.hpp"
#include "documentation/spec_writer/session_plan_repair.hpp"
#include "documentation/spec_writer/spec_context.hpp"
#include "documentation/spec_writer/spec_paths.hpp"
#include "documentation/spec_writer/spec_store.hpp"
#include "documentation/spec_writer/spec_writer_texts.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::documentation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SpecFilenameTest, OnePlainMarkdownName) {
  const std::string single = "Spec filename must be a single Markdown filename";
  // An empty message means the name is accepted. Two dots inside a name are fine, as in
  // `plan..md`, while `..` alone, a separator or a NUL is invalid. The extension must be
  // lower-case `.md`, last, and preceded by a stem. The explicit length 5 keeps the NUL, at which
  // the plain string constructor would stop.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plan.md", ""},
      {"plan..md", ""},
      {"", "Invalid spec filename"},
      {"../x.md", "Invalid spec filename"},
      {"sub\\plan.md", "Invalid spec filename"},
      {std::string("a\0.md", 5), "Invalid spec filename"},
      {"..", "Invalid spec filename"},
      {"Plan.MD", single},
      {".md", single},
      {"plan", single},
      {"plan.md.txt", single},
      {"plan.md ", single},
  };
  for (const auto& [name, message] : cases) {
    const auto verdict = validate_spec_filename(name);
    EXPECT_EQ(verdict.has_value() ? std::string() : verdict.error(), message) << name;
  }
}

TEST(SpecPathsTest, ExtractsEachPathOnceInDiscoveryOrder) {
  // Backticked spans are taken first, then bare words, so `./scripts/run` leads although it stands
  // last, and returns as a bare word without its dot. A fenced block is likewise taken whole and
  // then word by word. `src/utils` needs no extension but `lib/utils` is dropped; URLs, names
  // without a slash and the upper-case `.TS` are dropped too.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"see src/app/page.tsx then `src/app/page.tsx` and `lib/x.rs`", {"src/app/page.tsx", "lib/x.rs"}},
      {"Edit src/a.ts. Then (src/b.ts), src/c.ts: done", {"src/a.ts", "src/b.ts", "src/c.ts"}},
      {"https://x.io/a.ts http/a.ts package.json lib/utils src/utils `./scripts/run`",
       {"./scripts/run", "src/utils", "/scripts/run"}},
      {"@scope/package foo/bar.TS release1.2/notes app/layout.tsx", {"app/layout.tsx"}},
      {"```\nsrc/a.ts\nsrc/b.ts\n```", {"src/a.ts\nsrc/b.ts", "src/a.ts", "src/b.ts"}},
      {"src-tauri/main and C:\\src\\a.ts", {"src-tauri/main"}},
      {"", {}},
  };
  for (const auto& [text, paths] : cases) EXPECT_EQ(extract_spec_paths(text), paths) << text;
  // A bare word loses its full stops at both ends, the leading "./" included.
  EXPECT_EQ(extract_spec_paths("run ./scripts/run."), std::vector<std::string>{"/scripts/run"});
}

TEST(SessionPlanRepairTest, FenceStripping) {
  // The opening line goes with its language tag, and the closing fence may use the other marker.
  // An answer needs a line break after the opening fence to be unwrapped, and only the outer pair
  // is removed, so the inner fences of the last case stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```markdown\n# Spec\n\nbody\n```", "# Spec\n\nbody"},
      {"  ~~~\nx\n```  ", "x"},
      {"```single line", "```single line"},
      {"```\n```", ""},
      {"   ", ""},
      {"plain ```inner```", "plain ```inner```"},
      {"```\n```inner\n```\n```", "```inner\n```"},
  };
  for (const auto& [answer, cleaned] : cases) EXPECT_EQ(strip_outer_code_fence(answer), cleaned) << answer;
}

TEST(SessionPlanRepairTest, FixedTextsAndTheMessage) {
  // The sizes are bytes, not characters, and pin the fixed texts: any edit to them has to update
  // these numbers.
  EXPECT_EQ(kSessionPlanRepairPrompt.size(), 3058U);
  EXPECT_EQ(std::count(kSessionPlanRepairPrompt.begin(), kSessionPlanRepairPrompt.end(), '\n'), 32);
  EXPECT_EQ(kVerificationWorkflowSection.size(), 1892U);
  const SessionPlanRepairRequest request{.spec_markdown = " # T\n",
                                         .diagnosis = "bad",
                                         .provider = "gemini",
                                         .api_key = "k",
                                         .model = "m",
                                         .filename = "t.md",
                                         .project_path = {}};
  // The landmine section leads the message. The spec goes in untouched, so its leading blank stays
  // and its final newline leaves an empty line before the end marker. Provider, key and model do
  // not appear in the text.
  EXPECT_EQ(build_repair_message(request, std::string("## Mines")),
            "## Mines\n\nThe Session Plan in the spec below failed to parse. The parser said:\n\nbad\n\nSpec filename "
            "(use this verbatim in any synthesized `Read docs/specs/<filename>` instructions): `t.md`\n\nReturn the "
            "FULL spec markdown with the Session Plan section repaired per the system prompt rules.\n\n"
            "\u2500\u2500\u2500 SPEC START \u2500\u2500\u2500\n # T\n\n\u2500\u2500\u2500 SPEC END \u2500\u2500\u2500");
}

// A whole spec of up to 32,000 output tokens can take a provider longer
// than the model client's usual limit: the repair waits for the answer.
TEST(SessionPlanRepairTest, TheRequestHasNoTotalTimeLimit) {
  const auto client = repair_http_client();
  EXPECT_FALSE(client.total_limit.has_value());
  // Only the total limit is lifted; connecting keeps the client's default limit.
  EXPECT_EQ(client.connect_limit, model_client::ModelHttpClient{}.connect_limit);
}

class SpecWriterFilesTest : public ::testing::Test {
 protected:
  // Binary mode writes the bytes as given, which the CRLF and NUL cases rely on.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative, std::ios::binary) << text;
  }
  // Resolves symbolic links in the temporary path, so the parity check gets a canonical root.
  [[nodiscard]] std::filesystem::path root() const { return std::filesystem::canonical(dir.path()); }
  qz::testing::ScopedTempDir dir;
};

TEST_F(SpecWriterFilesTest, ExcerptLimits) {
  // 150 lines is the most that an excerpt holds by default: a.txt fits exactly and b.txt is one
  // line over.
  std::string lines150;
  for (int i = 1; i <= 150; ++i) lines150 += "line " + std::to_string(i) + "\n";
  write("a.txt", lines150);
  write("b.txt", lines150 + "line 151\n");
  // Repeated names are not merged, so each uses up a place; five excerpts come back for six names
  // and the last b.txt is dropped.
  const auto excerpts =
      read_project_files(dir.path().string(), {"a.txt", "b.txt", "a.txt", "a.txt", "a.txt", "b.txt"}, std::nullopt);
  ASSERT_EQ(excerpts.size(), 5U);
  EXPECT_FALSE(excerpts[0].truncated);
  EXPECT_EQ(excerpts[0].total_lines, 150U);
  EXPECT_EQ(excerpts[1].total_lines, 151U);
  EXPECT_TRUE(excerpts[1].truncated);
  // The substr spans all of a.txt, so the cut b.txt must equal its 150 lines exactly.
  EXPECT_EQ(excerpts[1].content, excerpts[0].content.value().substr(0, excerpts[0].content->size()));
  // A limit of 0 still finds the file and reports it as truncated with empty content, while a
  // folder counts as not found.
  const auto none = read_project_files(dir.path().string(), {"a.txt", "."}, 0);
  EXPECT_EQ(none[0].content, "");
  EXPECT_TRUE(none[0].found);
  EXPECT_TRUE(none[0].truncated);
  EXPECT_FALSE(none[1].found);
}

TEST_F(SpecWriterFilesTest, ParityVerdicts) {
  write("ui/a.ts", "call('save'); emit('store')\n");
  // The two stub files differ only in the blanks before `# stub`: two make the handler a stub, one
  // does not.
  write("h/stub.py", "def save():\n    pass  # stub\n");
  write("h/one_blank.py", "def save():\n    pass # stub\n");
  write("h/dir/x.py", "save\n");
  write("h/dir/node_modules/y.py", "until then\n");
  // With the four letters of `save` this file is exactly kParityLargestFile bytes long; the next
  // one is a single byte over and no longer counts as referencing the action.
  write("h/big.txt", std::string(kParityLargestFile - 4, 'x') + "save");
  write("h/bigger.txt", std::string(kParityLargestFile - 3, 'x') + "save");
  // Length 5 keeps the NUL, which makes the file binary: its `save` is not counted.
  write("h/binary.bin", std::string("save\0", 5));
  struct Case {
    ActionParityRequest request;
    std::string verdict;  // caller, handler, stub-free, status
  };
  const auto request = [](std::string action, std::string handler, std::optional<std::string> wire = std::nullopt,
                          std::string caller = "ui/a.ts") {
    return ActionParityRequest{.action = std::move(action),
                               .caller_path = std::move(caller),
                               .caller_paths = {},
                               .handler_path = std::move(handler),
                               .wire = std::move(wire)};
  };
  // Matching is case-sensitive, so `Save` is found on neither side. A blank wire gives way to the
  // action, `|` separates alternatives of which one is enough, and ` | ` holds none. The `::save`
  // suffix is not part of the handler's file path. A missing handler is not stub-free either, and
  // a request without any caller path passes the caller side.
  const std::vector<Case> cases = {
      {request("save", "h/stub.py"), "110 FAIL"},
      {request("save", "h/one_blank.py"), "111 PASS"},
      {request("save", "h/dir"), "111 PASS"},
      {request("save", "h/big.txt"), "111 PASS"},
      {request("save", "h/bigger.txt"), "101 FAIL"},
      {request("save", "h/binary.bin"), "101 FAIL"},
      {request("Save", "h/one_blank.py"), "001 FAIL"},
      {request("x", "h/one_blank.py", std::string("  ")), "001 FAIL"},
      {request("nothing|save", "h/one_blank.py::save"), "111 PASS"},
      {request(" | ", "h/one_blank.py"), "001 FAIL"},
      {request("save", "h/missing.py"), "100 FAIL"},
      {request("save", "h/one_blank.py", std::nullopt, ""), "111 PASS"},
  };
  for (const auto& [parity_request, verdict] : cases) {
    const auto result = check_action_parity(root(), parity_request);
    const std::string got = std::string(result.caller_present ? "1" : "0") + (result.handler_present ? "1" : "0") +
                            (result.handler_stub_free ? "1" : "0") + " " + result.status;
    EXPECT_EQ(got, verdict) << parity_request.action << " " << parity_request.handler_path << ": " << result.detail;
  }
  // `onStore` is in neither file, so the trimmed wire `store` is what gets searched: the caller's
  // emit('store') satisfies its side, which leaves the handler to be reported.
  const auto wired = check_action_parity(root(), request("onStore", "h/one_blank.py", std::string(" store ")));
  EXPECT_EQ(wired.detail,
            "handler path 'h/one_blank.py' does not reference wire 'store' \u2014 the other side of this "
            "call has not been implemented");
  EXPECT_TRUE(detail_names_handler_gap(wired.detail));
  // `zzz` is missing on both sides; the caller is reported first, so the detail does not count as
  // a handler gap.
  const auto missing_caller = check_action_parity(root(), request("zzz", "h/one_blank.py"));
  EXPECT_EQ(missing_caller.detail, "no caller path in [ui/a.ts] references action 'zzz'");
  EXPECT_FALSE(detail_names_handler_gap(missing_caller.detail));
}

TEST_F(SpecWriterFilesTest, ContextMatchesTheDocumentedLayout) {
  // Both framework configs are present and Next.js wins over Vite.
  write("next.config.js", "");
  write("vite.config.ts", "");
  write("pnpm-lock.yaml", "");
  // The CRLF comes out as a plain newline in the context.
  write("CLAUDE.md", "Use pnpm.\r\nRun the tests before committing.\n");
  write("package.json", R"({"dependencies":{"react":"1","next":"1"},"devDependencies":{"eslint":"1"}})");
  write("app/page.tsx", "");
  write("app/cart/page.tsx", "");
  // Pages below node_modules are not routes.
  write("node_modules/x/page.tsx", "");
  write("src/components/Header.tsx", "");
  write("src/components/ui/Button.tsx", "");
  // Components are listed down to one subfolder, so this one, two folders deep, is left out.
  write("src/components/ui/deep/Too.tsx", "");
  write("src/hooks/.keep-out/none", "");
  // The listed title is the first `# ` heading, not the `## ` line above it; the spec below is
  // skipped for its upper-case extension.
  write("docs/specs/checkout.md", "## Overview\n# Checkout flow\n");
  write("docs/specs/upper.MD", "# Not listed\n");
  // The link points back to an ancestor; following it would repeat the routes, yet only two are
  // expected.
  std::filesystem::create_directory_symlink(dir.path() / "app", dir.path() / "app/cart/loop");
  const std::string project = dir.path().string();
  const std::string name = dir.path().filename().string();
  // Names are sorted, so `next` precedes `react` although package.json has them the other way
  // round. The hooks folder holds only a hidden folder and gets no section.
  EXPECT_EQ(build_spec_context(project),
            "Project: " + name + "\nPath: " + project +
                "\n\nFramework: Next.js\n\nPackage Manager: pnpm\n\nCLAUDE.md:\nUse pnpm.\nRun the tests before "
                "committing.\n\nDependencies (2):\n  next, react\n\nDev Dependencies (1):\n  eslint\n\nRoutes (2):\n  "
                "app/cart/page.tsx\n  app/page.tsx\n\nComponents (2):\n  Header.tsx\n  ui/Button.tsx\n\nExisting Specs "
                "(in docs/specs/):\n  checkout.md \u2014 Checkout flow");

  qz::testing::ScopedTempDir empty;
  // The trailing slash stays in the Path line but does not empty the project name. Framework,
  // package manager and CLAUDE.md are reported even when nothing is found; the other sections
  // disappear.
  EXPECT_EQ(build_spec_context(empty.path().string() + "/"),
            "Project: " + empty.path().filename().string() + "\nPath: " + empty.path().string() +
                "/\n\nFramework: Unknown\n\nPackage Manager: unknown\n\nCLAUDE.md: not found");
}

TEST_F(SpecWriterFilesTest, ClaudeMdOfMoreThanAHundredLinesIsCut) {
  std::string text;
  for (int i = 1; i <= 101; ++i) text += std::to_string(i) + "\n";
  write("CLAUDE.md", text);
  const std::string context = build_spec_context(dir.path().string());
  EXPECT_NE(context.find("CLAUDE.md (first 100 of 101 lines):\n1\n"), std::string::npos);
  EXPECT_NE(context.find("\n100\n[CLAUDE.md truncated \u2014 request full file with \U0001F4C2 REQUEST_FILES if "
                         "needed]"),
            std::string::npos);
}

}  // namespace
}  // namespace qz::documentation
