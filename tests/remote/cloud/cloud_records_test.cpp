#include "remote/cloud/cloud_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "remote/cloud/cloud_http.hpp"

namespace qz::remote::cloud {
namespace {

constexpr const char* kAccount = R"({"account_id":"a1","email_verified":true,"display_name":"Ada"})";

std::string session_with(const std::string& version, const std::string& account = kAccount) {
  return R"({"version":)" + version + R"(,"refresh_token":"r1","account":)" + account + "}";
}

// The stored session is read by the strict record rules: wrong number forms,
// repeated keys, wrong types and trailing text are refused; unknown keys,
// white space and the array form are accepted.
TEST(StoredCloudSessionReader, FollowsTheRecordRules) {
  struct Case {
    std::string text;
    bool reads;
    int version = 1;
  } cases[] = {
      {session_with("1"), true},
      {session_with("2"), true, 2},
      {session_with("256"), false},
      {session_with("1.0"), false},
      {session_with("\"1\""), false},
      {session_with("-1"), false},
      {session_with("1") + "  \n\t", true},
      {session_with("1") + "x", false},
      {session_with("1") + "{}", false},
      {R"({"version":1,"refresh_token":"r1","refresh_token":"r2","account":)" + std::string(kAccount) + "}", false},
      {session_with("1", R"({"account_id":"a1","email_verified":"true"})"), false},
      {session_with("1", R"({"account_id":"a1","email_verified":true,"future":[1,{"x":null}]})"), true},
      {R"({"version":1,"refresh_token":"r1","account":)" + std::string(kAccount) + R"(,"extra":{"deep":[]}})", true},
      {session_with("1", R"({"Account_Id":"a1","email_verified":true})"), false},
      {R"({"version":1,"refresh_token":null,"account":)" + std::string(kAccount) + "}", false},
      {R"([1,"r1",{"account_id":"a1","email_verified":false}])", true},
      {R"([1,"r1",["a1",false,null]])", true},
      {R"([1,"r1"])", false},
      {R"([1,"r1",["a1",false,null],4])", false},
      {R"([1,"r1",["a1",false]])", false},
      {"\"text\"", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_stored_cloud_session(c.text);
    ASSERT_EQ(read.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(read->version, c.version);
    }
  }
}

// An absent display name stays none and is written back as null; an empty
// one stays a present, empty name.
TEST(CloudAccountRecord, KeepsAbsentAndEmptyDisplayNamesApart) {
  auto absent = read_stored_cloud_session(session_with("1", R"({"account_id":"a1","email_verified":false})"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->account.display_name.has_value());
  EXPECT_EQ(
      encode_stored_cloud_session(*absent),
      R"({"version":1,"refresh_token":"r1","account":{"account_id":"a1","email_verified":false,"display_name":null}})");
  auto empty =
      read_stored_cloud_session(session_with("1", R"({"account_id":"a1","email_verified":false,"display_name":""})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->account.display_name, std::optional<std::string>(""));
  EXPECT_EQ(json::encode_text(account_summary(absent->account)),
            R"({"accountId":"a1","emailVerified":false,"displayName":null})");
}

// The start reply refuses numbers outside the small unsigned range by
// failing to read at all, so they give the invalid-response sentence, not
// the contract one.
TEST(StartResponseReader, RefusesOutOfRangeVersionsAsUnreadable) {
  const std::string challenge = R"("registration_challenge":{"challenge_id":"","nonce":"n","proof_domain":"d"})";
  auto start = [&](const std::string& version) {
    return R"({"transaction_id":"","browser_url":"u",)" + challenge + R"(,"auth_protocol_version":)" + version + "}";
  };
  EXPECT_TRUE(read_start_response(start("2")).has_value());
  EXPECT_FALSE(read_start_response(start("256")).has_value());
  EXPECT_FALSE(read_start_response(start("-1")).has_value());
  EXPECT_TRUE(read_start_response(R"(["t","u",["c","n","d"],1])").has_value());
}

// Account ids match byte for byte; an empty id never matches, not even an
// empty expectation.
TEST(RequireExpectedAccount, MatchesIdsExactly) {
  const std::string refused = "Quillarbor Cloud returned an invalid native account.";
  EXPECT_TRUE(require_expected_account("a1", {"a1", true, std::nullopt}).has_value());
  EXPECT_EQ(require_expected_account("", {"", true, std::nullopt}).error(), refused);
  EXPECT_EQ(require_expected_account("a1", {"A1", true, std::nullopt}).error(), refused);
  EXPECT_EQ(require_expected_account("a1", {"a1 ", true, std::nullopt}).error(), refused);
}

}  // namespace
}  // namespace qz::remote::cloud
