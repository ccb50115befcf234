/*
 * Checks the JSON form of a capabilities record in both directions. Decoding is strict about
 * types, ranges, missing and repeated members, and its errors say what is wrong and where;
 * encoding has a compact and an indented form. The sample texts are put together from one shared
 * capability, so a row shows little more than the part that matters.
 */
#include "project_capabilities/capability_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qz::project_capabilities {
namespace {

// Puts one capability, or several joined by commas, into an otherwise valid record.
std::string with_capability(const std::string& capability, const std::string& outer_tail = R"(,"stalenessWindow":"PT24H")") {
  return R"({"schemaVersion":1,"probedAt":"t","capabilities":[)" + capability + "]" + outer_tail + "}";
}
// Left without its closing brace, so that a case can add members before ending the object.
const std::string kCapability =
    R"({"id":"a","status":"verified","discoveredBy":"user-handshake","evidence":"e","lastVerifiedAt":"t")";

TEST(CapabilityCodecTest, DecodingFaultsNameTheMember) {
  struct Case {
    std::string text;
    std::string error;  // a part of the message; "" when it decodes
  };
  // An unknown member is skipped, even with nested content, and two capabilities may share an id;
  // a member repeated within one object is an error. The version must be an integer that fits 32
  // unsigned bits: 1.0 has the wrong type, while -1 and 4294967296, one past the maximum, have the
  // wrong value.
  const std::vector<Case> cases = {
      {with_capability(kCapability + "}"), ""},
      {with_capability(kCapability + R"(,"owner":{"deep":[1]},"notes":null})"), ""},
      {with_capability(kCapability + "}," + kCapability + "}"), ""},
      {with_capability(R"({"id":"a","status":"s","discoveredBy":"live-fire","evidence":"e"})"),
       "missing field `lastVerifiedAt`"},
      {R"({"schemaVersion":1,"capabilities":[]})", "missing field `probedAt`"},
      {with_capability(R"({"id":"a","id":"b"})"), "duplicate field `id`"},
      {with_capability(R"({"id":"a","status":"s","discoveredBy":"Live-Fire","evidence":"e","lastVerifiedAt":"t"})"),
       "unknown variant `Live-Fire`"},
      {R"({"schemaVersion":1.0,"probedAt":"t","capabilities":[],"stalenessWindow":"P"})", "invalid type"},
      {R"({"schemaVersion":-1,"probedAt":"t","capabilities":[],"stalenessWindow":"P"})", "invalid value"},
      {R"({"schemaVersion":4294967296,"probedAt":"t","capabilities":[],"stalenessWindow":"P"})", "invalid value"},
      {R"({"schemaVersion":"1","probedAt":"t","capabilities":[],"stalenessWindow":"P"})", "invalid type"},
      {R"({"schemaVersion":2,"probedAt":"t","capabilities":null,"stalenessWindow":"P"})", "invalid type"},
      {R"({"schemaVersion":2,"probedAt":"t","capabilities":[],"stalenessWindow":"P"} x)", "trailing"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_capabilities_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().display();
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.text;
      EXPECT_THAT(decoded.error().display(), ::testing::HasSubstr(c.error)) << c.text;
      // The message also carries the position in the text.
      EXPECT_THAT(decoded.error().display(), ::testing::HasSubstr(" line ")) << c.text;
    }
  }
}

TEST(CapabilityCodecTest, PrettyAndCompactForms) {
  const auto record = decode_capabilities_text(with_capability(kCapability + R"(,"owner":"x","notes":null})"));
  ASSERT_TRUE(record.has_value());
  // The unknown `owner` is not written back. An unset `notes` is left out, whereas the other unset
  // members appear as null.
  EXPECT_EQ(compact_capabilities_text(*record),
            R"({"schemaVersion":1,"probedAt":"t","probedByCliVersion":null,"probedByRoraRazivoVersion":null,)"
            R"("capabilities":[{"id":"a","status":"verified","discoveredBy":"user-handshake","evidence":"e",)"
            R"("lastVerifiedAt":"t","verifyMethod":null,"expires":null}],"stalenessWindow":"PT24H"})");
  ProjectCapabilitiesRecord empty;
  empty.schema_version = 1;
  empty.probed_at = "t";
  empty.staleness_window = "PT24H";
  EXPECT_EQ(pretty_capabilities_text(empty),
            "{\n  \"schemaVersion\": 1,\n  \"probedAt\": \"t\",\n  \"probedByCliVersion\": null,\n"
            "  \"probedByRoraRazivoVersion\": null,\n  \"capabilities\": [],\n  \"stalenessWindow\": \"PT24H\"\n}");
  // The rarely used array form: a capability may stop before its notes.
  const auto arrays = decode_capabilities_text(R"([1,"t",null,"v",[["a","s","live-fire","e","t",null,null]],"P"])");
  // Members are matched by position, in the order in which the compact form writes them; the inner
  // array has seven values and ends at `expires`.
  ASSERT_TRUE(arrays.has_value()) << arrays.error().display();
  EXPECT_FALSE(arrays->capabilities.at(0).notes.has_value());
}

}  // namespace
}  // namespace qz::project_capabilities
