/*
 * Pins the JSON form of capability records: one stored text must survive decoding and encoding
 * unchanged, and an unknown discovery value must be refused with an exact message.
 */
#include "project_capabilities/capability_records.hpp"

#include "core/json/codec.hpp"

namespace qz::project_capabilities {
namespace {

// The stored capabilities file reads back into the same record and writes the same text.
TEST(CapabilityRecordsTest, GoldenJsonRoundTrip) {
  const std::string text =
      R"({"schemaVersion":2,"probedAt":"2024-05-01T10:00:00Z","probedByCliVersion":"2.0.1",)"
      R"("probedByRoraRazivoVersion":null,"capabilities":[{"id":"mcp:fs","status":"claimed-unverified",)"
      R"("discoveredBy":"passive-probe","evidence":".mcp.json","lastVerifiedAt":"2024-05-01T10:00:00Z",)"
      R"("verifyMethod":null,"expires":null,"notes":"from config"}],"stalenessWindow":"7d"})";
  const auto record = json::decode_text<ProjectCapabilitiesRecord>(text);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->capabilities.at(0).discovered_by, CapabilityDiscovery::kPassiveProbe);
  // The comparison is on text, so key order, missing whitespace and explicit nulls for unset
  // fields all belong to the stored format.
  EXPECT_EQ(json::encode_text(*record), text);

  // The bad value differs from live-fire only by its underscore, so the decoder must not treat the
  // two separators as equal.
  const auto wrong = json::decode_text<ProbedCapability>(R"({"id":"x","status":"s","discoveredBy":"live_fire"})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "unknown variant `live_fire`, expected one of `passive-probe`, `user-handshake`, `live-fire`");
}

}  // namespace
}  // namespace qz::project_capabilities
