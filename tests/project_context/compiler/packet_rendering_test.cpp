// The text of a context packet: sections, fields made safe, trimming.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "project_context/compiler/packet_rendering.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kAt = "2026-12-19T10:00:00.000Z";

ContextCandidate item(std::string id, ClaimKind kind, std::string text, std::int64_t authority = 3) {
  ContextCandidate c;
  c.id = std::move(id);
  c.kind = kind;
  c.text = std::move(text);
  c.authority = authority;
  c.state = ClaimState::kVerified;
  return c;
}

TEST(PacketRendering, GoldenPacket) {
  PacketLiveState live{.branch = "main", .head = "abc123", .changed_paths = {"src/a.rs"}, .live_state_generation = 7};
  ContextCandidate rule = item("r1", ClaimKind::kConstraint, "Never block the reader", 6);
  rule.paths = {"src/reader.rs"};
  ContextCandidate mine = item("pc-m1", ClaimKind::kObservation, "flaky <on> CI");
  mine.negative_knowledge = true;
  mine.state = ClaimState::kProvisional;
  mine.stale_reasons = {"x"};
  ContextCandidate check = item("v1", ClaimKind::kVerification, "run `cargo test`");
  check.evidence = {{.path = "Cargo.toml", .revision = "r9", .symbol = "tests", .line = 4}};
  check.stale_reasons = {"live-fingerprint"};
  const RenderedPacket packet = render_packet_sections({"pk", "wk"}, live, {rule, mine, check},
                                                       {.target_chars = 8000, .cap_chars = 12000}, "current", kAt);
  EXPECT_EQ(packet.text,
            "<quillarbor_project_context schema_version=\"1\" project=\"pk\" workspace=\"wk\" branch=\"main\" "
            "head=\"abc123\" dirty_generation=\"7\" generated_at=\"2026-12-19T10:00:00.000Z\" status=\"current\">\n"
            "\nMUST FOLLOW\n- Never block the reader [pc-r1]\n"
            "\nCURRENT LIVE STATE\n- branch: main\n- head: abc123\n- changed paths (1): src/a.rs\n"
            "\nLANDMINES\n- flaky &lt;on&gt; CI [pc-m1] (provisional)\n"
            "\nREQUIRED VERIFICATION\n- run `cargo test` [pc-v1] (stale)\n"
            "\nCITATIONS\n[pc-r1] src/reader.rs\n[pc-m1]\n[pc-v1] Cargo.toml @r9 L4 #tests\n"
            "\n</quillarbor_project_context>");
  EXPECT_THAT(packet.sections, ElementsAre(kMustFollow, kLiveState, kLandmines, kVerification));
  EXPECT_EQ(packet.citations.size(), 3U);
}

TEST(PacketRendering, EmptyPacketAndDetachedHead) {
  const RenderedPacket empty = render_packet_sections({"p", "w"}, {}, {}, {.target_chars = 10, .cap_chars = 10000},
                                                      "partial", kAt);
  EXPECT_THAT(empty.text, ::testing::EndsWith("status=\"partial\">\n\n</quillarbor_project_context>"));
  const RenderedPacket detached = render_packet_sections({"p", "w"}, {.detached = true}, {},
                                                         {.target_chars = 8000, .cap_chars = 12000}, "current", kAt);
  EXPECT_THAT(detached.text, HasSubstr("\nCURRENT LIVE STATE\n- branch: detached HEAD\n\n"));
}

TEST(PacketRendering, FieldsAreCutEscapedAndStrippedOfControls) {
  EXPECT_EQ(sanitize_packet_field(std::string(300, 'a'), 300), std::string(300, 'a'));
  EXPECT_EQ(sanitize_packet_field(std::string(301, 'a'), 300), std::string(300, 'a') + "…");
  EXPECT_EQ(escape_packet_text("a<b>\"c'&\nd\re\x7f"), "a&lt;b&gt;&quot;c&#39;&amp; de");
  std::vector<std::string> paths;
  for (int i = 0; i < 25; ++i) paths.push_back("src/folder_with_a_long_name/file_" + std::to_string(i) + ".rs");
  const RenderedPacket packet = render_packet_sections({"p", "w"}, {.changed_paths = paths}, {},
                                                       {.target_chars = 8000, .cap_chars = 12000}, "current", kAt);
  const auto line_at = packet.text.find("- changed paths (25): ");
  ASSERT_NE(line_at, std::string::npos);
  const std::string line = packet.text.substr(line_at, packet.text.find('\n', line_at) - line_at);
  EXPECT_EQ(utf8_char_count(line), 301U);
  EXPECT_THAT(line, ::testing::EndsWith("…"));
}

TEST(PacketRendering, TwelveItemsPerSection) {
  std::vector<ContextCandidate> checks;
  for (int i = 0; i < 14; ++i) checks.push_back(item("v" + std::to_string(i), ClaimKind::kVerification, "check"));
  const RenderedPacket packet =
      render_packet_sections({"p", "w"}, {}, checks, {.target_chars = 80000, .cap_chars = 80000}, "current", kAt);
  EXPECT_EQ(packet.citations.size(), kPacketSectionItemLimit);
  EXPECT_THAT(packet.text, Not(HasSubstr("[pc-v12]")));
}

TEST(PacketRendering, TrimsTheLeastEssentialSectionsFirstAndNeverMustFollow) {
  const std::string body(200, 'x');
  std::vector<ContextCandidate> items = {
      item("must", ClaimKind::kConstraint, body, 6),       item("ref", ClaimKind::kEnvironment, body),
      item("arch", ClaimKind::kArchitecture, body),        item("surface", ClaimKind::kStructure, body),
      item("verify", ClaimKind::kVerification, body),      item("mine", ClaimKind::kLandmine, body),
  };
  const auto kept = [&](std::uint64_t target, std::uint64_t cap) {
    const RenderedPacket packet =
        render_packet_sections({"p", "w"}, {.branch = "main"}, items, {.target_chars = target, .cap_chars = cap},
                               "current", kAt);
    std::vector<std::string> ids;
    for (const auto& citation : packet.citations) ids.push_back(citation.id);
    return ids;
  };
  const std::size_t full = utf8_char_count(
      render_packet_sections({"p", "w"}, {.branch = "main"}, items, {.target_chars = 100000, .cap_chars = 100000},
                             "current", kAt)
          .text);
  EXPECT_THAT(kept(full - 1, 100000), ElementsAre("pc-must", "pc-arch", "pc-surface", "pc-verify", "pc-mine"));
  // The target drops only from the three optional sections...
  EXPECT_THAT(kept(10, 100000), ElementsAre("pc-must", "pc-verify", "pc-mine"));
  // ...the cap from every section but the rules.
  EXPECT_THAT(kept(10, 10), ElementsAre("pc-must"));
}

}  // namespace
}  // namespace qz::project_context
