/*
 * Pins the string checks made on a loopback HTTP request: its host, bearer token, transfer codings
 * and target. The tests call free functions on literal input and share no state. Where a table is
 * used, the wanted result sits beside each input and SCOPED_TRACE names the failing one.
 */
#include "platform/loopback/request_checks.hpp"

#include <set>

namespace qz::loopback {
namespace {

TEST(RequestChecksTest, AllowsOnlyLoopbackHostsWithTheBridgePort) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:4100", true},  {"localhost:4100", true},      {"LocalHost:4100", true},
      {"127.0.0.1", false},      {"localhost", false},          {"127.0.0.1:4101", false},
      {"evil.example:4100", false}, {"localhost.evil:4100", false}, {"", false},
      {"[::1]:4100", false},     {"127.0.0.1:04100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_allowed_host(c.host, 4100), c.allowed);
  }
}

TEST(RequestChecksTest, ReadsBearerTokensAndComparesThemExactly) {
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  // The scheme's case and the spaces around the token are ignored, but a scheme with nothing after
  // it yields nullopt, not an empty token.
  EXPECT_EQ(bearer_token("bearer  abc "), "abc");
  EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer "), std::nullopt);
  EXPECT_TRUE(tokens_equal("abc", "abc"));
  EXPECT_FALSE(tokens_equal("abd", "abc"));
  EXPECT_FALSE(tokens_equal("ab", "abc"));
  EXPECT_FALSE(tokens_equal("abcd", "abc"));
  EXPECT_FALSE(tokens_equal("", "abc"));
}

TEST(RequestChecksTest, TokensAreFreshHexOf32Bytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto token = generate_token();
    ASSERT_TRUE(token.has_value());
    // Two hex digits per byte, so 32 bytes make 64 characters.
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  // The set drops duplicates, so four entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 4u);
}

// Catches a body whose end the server cannot know (a last coding other than
// chunked) being served as if it had none.
TEST(RequestChecksTest, AcceptsOnlyTransferEncodingsEndingInChunked) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"chunked", true},          {"Chunked", true},       {"gzip, chunked", true}, {"gzip,chunked ", true},
      {"gzip", false},            {"identity", false},     {"chunked, identity", false},
      {"chunked;x=1", false},     {"", false},             {"chunked,", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(transfer_coding_ends_in_chunked(c.value), c.accepted);
  }
}

TEST(RequestChecksTest, DecodesTargets) {
  auto target = parse_target("/ipc/get_settings%20?token=a%2Bb+c&window=main&flag");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->path, "/ipc/get_settings ");
  // A raw '+' becomes a space while "%2B" stays a plus, so "a%2Bb+c" reads "a+b c"; unescaping
  // first would turn both into spaces.
  EXPECT_EQ(target->query_value("token"), "a+b c");
  EXPECT_EQ(target->query_value("window"), "main");
  EXPECT_EQ(target->query_value("flag"), "");
  EXPECT_EQ(target->query_value("missing"), std::nullopt);

  // A '+' in the path is itself; only queries use it for a space.
  EXPECT_EQ(parse_target("/a+b")->path, "/a+b");
  EXPECT_EQ(parse_target("/caf%C3%A9")->path, "/caf\xC3\xA9");

  // Refused are targets not starting with '/', cut or non-hex escapes, and bytes that aren't
  // UTF-8: %C3 lacks its second byte and %ED%A0%80 encodes a surrogate.
  for (const char* bad : {"ipc/x", "http://127.0.0.1/x", "/x%2", "/x%zz", "/x%C3", "/x%FF", "/?a=%ED%A0%80", "*"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_target(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace qz::loopback
