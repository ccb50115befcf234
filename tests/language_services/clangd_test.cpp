// The language services against the real clangd of this machine (installed
// by scripts/setup), on a session over a temporary workspace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "language_services/language_service_fixture.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::language_services {
namespace {

constexpr const char* kMainC =
    "#include <stdio.h>\n"
    "int main(void) {\n"
    "  int count = \"text\";\n"
    "  printf(\"%d\\n\", count);\n"
    "  return 0;\n"
    "}\n";

class ClangdTest : public LanguageServiceFixture {
 protected:
  // Replaces the fixture's main.c and builds the default manager instead of make_manager's table
  // of fakes. When clangd is not found, the skip returns before either step, so manager stays
  // null, which the fixture's destructor allows for.
  void SetUp() override {
    if (!platform::find_on_search_path("clangd", platform::augmented_path())) GTEST_SKIP() << "clangd is not installed";
    qz::testing::write_text_file(workspace / "main.c", kMainC);
    manager = std::make_unique<LanguageServiceManager>();
  }

  SemanticRequest at(std::string method, int line, int character) {
    json::Value params = json::Object{{"position", json::Object{{"line", line}, {"character", character}}}};
    // Braced initialisers are evaluated left to right, so the token is built from method before
    // the move may empty it.
    return {"s1", "main.c", "c", "tok-" + method, std::move(method), std::move(params)};
  }
};

TEST_F(ClangdTest, ASessionDocumentGetsDiagnosticsHoverAndNavigation) {
  auto installed = run(language_service_status_of(state.live_sessions, *manager, "s1", "c"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->state, LanguageServiceState::kStopped);
  EXPECT_EQ(installed->message, kInstalledNotRunning);
  auto markdown = run(language_service_status_of(state.live_sessions, *manager, "s1", "markdown"));
  ASSERT_TRUE(markdown);
  EXPECT_EQ(markdown->state, LanguageServiceState::kUnavailable);

  DocumentOpenRequest document{"s1", "main.c", "c", 1, kMainC};
  auto opened = run(open_document(state.live_sessions, write_gate, *manager,
                                  sinks.sinks(), document));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->state, LanguageServiceState::kRunning);
  EXPECT_THAT(sinks.status_texts(), ::testing::ElementsAre("starting", "running"));
  ASSERT_TRUE(sinks.wait_until([&] { return !sinks.diagnostics().empty(); }, std::chrono::seconds(20)));
  // Takes the newest publication by value, since the vector it comes from is a temporary copy.
  const auto diagnostics = sinks.diagnostics().back();
  EXPECT_EQ(diagnostics.uri, "quillarbor-file://s1/file/main.c");
  EXPECT_EQ(diagnostics.relative_path, "main.c");
  EXPECT_FALSE(diagnostics.diagnostics.empty());

  auto hover = request(at("textDocument/hover", 3, 3));
  ASSERT_TRUE(hover) << hover.error();
  ASSERT_TRUE(hover->result);
  EXPECT_THAT(json::to_string(*hover->result), ::testing::HasSubstr("printf"));

  auto definition = request(at("textDocument/definition", 3, 3));
  ASSERT_TRUE(definition) << definition.error();
  // printf is declared outside the workspace, so its location keeps a file URI; count, asked for
  // next, is declared in main.c and comes back as a session URI.
  EXPECT_THAT(json::to_string(*definition->result), ::testing::HasSubstr("\"file:///usr/include/"));
  auto local = request(at("textDocument/definition", 3, 18));
  ASSERT_TRUE(local) << local.error();
  EXPECT_THAT(json::to_string(*local->result), ::testing::HasSubstr("\"quillarbor-file://s1/file/main.c\""));

  auto escaping = request([&] {
    auto r = at("textDocument/hover", 0, 0);
    r.relative_path = "../x.c";
    return r;
  }());
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error(), "Document path escapes the session workspace");

  // The pid has to be read before the close: the last document takes the server with it, and then
  // there is no live client left to ask.
  const auto pid = manager->live_client(key("clang"))->pid();
  auto closed = close("main.c", "s1", "c");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->state, LanguageServiceState::kStopped);
  EXPECT_EQ(closed->message, kStoppedLastDocument);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ClangdTest, ASessionShutdownLeavesNoClangd) {
  DocumentOpenRequest document{"s1", "main.c", "c", 1, kMainC};
  ASSERT_TRUE(run(open_document(state.live_sessions, write_gate, *manager,
                                sinks.sinks(), document)));
  const auto pid = manager->live_client(key("clang"))->pid();
  run(manager->shutdown_session("s1"));
  EXPECT_EQ(manager->server_count(), 0u);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace qz::language_services
