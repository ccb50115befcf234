#include "model_client/provider_error_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model_client/status_display.hpp"

namespace qz::model_client {
namespace {

TEST(StatusDisplay, WritesTheReasonPhraseOrTheUnknownMark) {
  EXPECT_EQ(status_display(401), "401 Unauthorized");
  EXPECT_EQ(status_display(429), "429 Too Many Requests");
  EXPECT_EQ(status_display(502), "502 Bad Gateway");
  EXPECT_EQ(status_display(529), "529 <unknown status code>");
  EXPECT_EQ(status_display(0), "0 <unknown status code>");
}

TEST(ProviderErrorText, PicksItsFormFromTheBody) {
  const std::string page = "<!DOCTYPE html>\n<html><head><TITLE>  Bad Gateway </title></head></html>";
  const std::string long_plain(600, 'p');
  const struct {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"message with its code", 500, R"({"error":{"message":"Rate limit exceeded","code":429}})",
       "L API error 429: Rate limit exceeded"},
      {"code as a string", 503, R"({"error":{"message":"busy","code":"429"}})", "L API error 503: busy"},
      {"code missing", 429, R"({"error":{"message":"slow down"}})", "L API error 429: slow down"},
      {"negative code", 400, R"({"error":{"message":"m","code":-1}})", "L API error 400: m"},
      {"fractional code", 400, R"({"error":{"message":"m","code":4.5}})", "L API error 400: m"},
      {"error is a string", 400, R"({"error":"nope"})", R"(L API error 400 Bad Request: {"error":"nope"})"},
      {"message null", 400, R"({"error":{"message":null}})",
       R"(L API error 400 Bad Request: {"error":{"message":null}})"},
      {"titled page", 502, page, "L API error 502 Bad Gateway: Provider returned error page (Bad Gateway)"},
      {"empty title", 502, "<html><title></title>", "L API error 502 Bad Gateway: Provider returned error page ()"},
      {"page without title", 500, "<html><body>oops</body></html>",
       "L API error 500 Internal Server Error: Provider returned HTML error page"},
      {"title never closed", 500, "<!doctype html><title>x",
       "L API error 500 Internal Server Error: Provider returned HTML error page"},
      {"page after a line break", 502, "\n" + page, "L API error 502 Bad Gateway: \n" + page},
      {"empty body", 503, "", "L API error 503 Service Unavailable: "},
      {"long plain body", 529, long_plain, "L API error 529 <unknown status code>: " + std::string(500, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(provider_error_text("L", c.status, c.body), c.expected);
  }
}

// Cuts never split a character: 301 bytes lose one; a two-byte character
// across the 300th byte goes whole.
TEST(ProviderErrorText, CutsMessagesAndBodiesAtCharacterStarts) {
  const std::string ascii(301, 'a');
  EXPECT_EQ(provider_error_text("L", 400, R"({"error":{"message":")" + ascii + R"("}})"),
            "L API error 400: " + std::string(300, 'a'));
  const std::string split = std::string(299, 'a') + "é";
  EXPECT_EQ(provider_error_text("L", 400, R"({"error":{"message":")" + split + R"("}})"),
            "L API error 400: " + std::string(299, 'a'));
  const std::string plain = std::string(499, 'b') + "€";
  EXPECT_EQ(provider_error_text("L", 400, plain), "L API error 400 Bad Request: " + std::string(499, 'b'));
}

}  // namespace
}  // namespace qz::model_client
