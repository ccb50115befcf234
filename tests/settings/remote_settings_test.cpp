/*
 * Pins the exact JSON text of RemoteSettings, with its key names, their order and a null for the
 * absent name, and the error texts for a wrongly typed list entry and a too short positional
 * record.
 */
#include "settings/remote_settings.hpp"

#include "core/json/codec.hpp"

namespace qz::settings {
namespace {

TEST(RemoteSettingsTest, GoldenJsonAndNames) {
  RemoteSettings remote{true, std::nullopt, RemoteAccessTier::kNone, {{"p1", RemoteAccessTier::kPower}}, false};
  const std::string text =
      R"({"enabled":true,"installationName":null,"defaultTier":"none","admittedProjects":[)"
      R"({"projectId":"p1","tier":"power"}],"backgroundPresence":false})";
  EXPECT_EQ(json::encode_text(remote), text);
  EXPECT_EQ(json::encode_text(json::decode_text<RemoteSettings>(text).value()), text);

  const auto wrong = json::decode_text<RemoteSettings>(R"({"enabled":true,"admittedProjects":[true]})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "invalid type: boolean `true`, expected struct ProjectAdmission");
  // ProjectAdmission may also be given as an array by position, so an empty array fails on its
  // length, not its type.
  const auto short_array = json::decode_text<ProjectAdmission>("[]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().message(), "invalid length 0, expected struct ProjectAdmission with 2 elements");
}

}  // namespace
}  // namespace qz::settings
