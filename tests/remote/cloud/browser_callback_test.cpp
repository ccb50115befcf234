#include "remote/cloud/browser_callback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/log/capture_logs.hpp"
#include "remote/cloud/cloud_endpoints.hpp"

namespace qz::remote::cloud {
namespace {

constexpr const char* kMalformed = "The browser callback was malformed.";
constexpr const char* kNotThis = "The browser callback was not for this sign-in request.";
constexpr const char* kPath = "/quillarbor/auth/callback/NONCE";
constexpr const char* kState = "STATE-abc_123";

// The request line, the path and the query are checked exactly; only a
// wrong path has its own sentence.
TEST(ParseBrowserCallback, AcceptsOnlyThisAttemptsRequest) {
  struct Case {
    std::string request;
    std::string error;  // empty: accepted
  } cases[] = {
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=Ab-_9&state=STATE-abc_123 HTTP/1.1\r\nHost: x\r\n\r\n",
       ""},
      {"GET /quillarbor/auth/callback/NONCE?state=STATE-abc_123&authorization_result=z HTTP/1.1", ""},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123 HTTP/1.0\r\n", kMalformed},
      {"POST /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123 HTTP/1.1\r\n", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123 HTTP/1.1 extra\r\n", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123&x=1 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?state=STATE-abc_123&state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=&state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=" + std::string(257, 'a') +
           "&state=STATE-abc_123 HTTP/1.1",
       kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=" + std::string(256, 'a') +
           "&state=STATE-abc_123 HTTP/1.1",
       ""},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=a.b&state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=a%3Db&state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123x HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_124 HTTP/1.1", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123#f HTTP/1.1", kMalformed},
      {"GET /favicon.ico HTTP/1.1\r\n", kNotThis},
      {"GET /quillarbor/auth/callback/OTHER?authorization_result=z&state=STATE-abc_123 HTTP/1.1", kNotThis},
      {"GET quillarbor/auth/callback/NONCE?authorization_result=z&state=STATE-abc_123 HTTP/1.1", kMalformed},
      {"", kMalformed},
      {"GET /quillarbor/auth/callback/NONCE?authorization_result=z&sta", kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    auto parsed = parse_browser_callback(c.request, kPath, kState);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(parsed->state, kState);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// Only the cloud web host's sign-in pages are opened; http only for a
// loopback stand-in.
TEST(CheckBrowserSignInUrl, OpensOnlyTheCloudsSignInPages) {
  const CloudEndpoints cloud = cloud_endpoints(std::nullopt, std::nullopt).value();
  const CloudEndpoints local = cloud_endpoints("http://127.0.0.1:4000", "127.0.0.1:4000").value();
  const std::string invalid = "Quillarbor Cloud returned an invalid browser URL.";
  const std::string unexpected = "Quillarbor Cloud returned an unexpected browser URL.";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const CloudEndpoints* endpoints;
    std::string url;
    std::string error;
  } cases[] = {
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=" + uuid, ""},
      {&cloud, "https://CLOUD.quillarbor.dev:443/signin?anything=1&more", ""},
      {&cloud, "https://cloud.quillarbor.dev/signup", ""},
      {&cloud, "http://cloud.quillarbor.dev/signin", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=not-a-uuid", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=0f8fad5bd9cb469fa16570867728950e", ""},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=0f8fad5bd9cb469fa16570867728950", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=%7B" + uuid, unexpected},
      {&cloud, "https://cloud.quillarbor.dev/desktop-auth?tx=" + uuid + "&x=1", unexpected},
      {&cloud, "https://evil.example/signin", unexpected},
      {&cloud, "https://cloud.quillarbor.dev:8443/signin", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/signin#top", unexpected},
      {&cloud, "https://user@cloud.quillarbor.dev/signin", unexpected},
      {&cloud, "https://cloud.quillarbor.dev/other", unexpected},
      {&cloud, "/signin", invalid},
      {&cloud, "not a url", invalid},
      {&local, "http://127.0.0.1:4000/desktop-auth?tx=" + uuid, ""},
      {&local, "http://127.0.0.1:4001/signin", unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_browser_sign_in_url(*c.endpoints, c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Addresses come from the environment's overrides only when they are
// https, or http on a loopback host; the pages follow the web host.
TEST(CloudEndpoints, RefuseCleartextRemoteHosts) {
  EXPECT_FALSE(cloud_endpoints("http://api.example", std::nullopt).has_value());
  EXPECT_FALSE(cloud_endpoints("ftp://127.0.0.1", std::nullopt).has_value());
  EXPECT_FALSE(cloud_endpoints("https://api.example/v1", std::nullopt).has_value());
  EXPECT_TRUE(cloud_endpoints("http://127.0.0.1:9/", std::nullopt).has_value());
  const CloudEndpoints cloud = cloud_endpoints(std::nullopt, std::nullopt).value();
  EXPECT_EQ(cloud_account_page_url(cloud)->text(), "https://cloud.quillarbor.dev/");
  EXPECT_EQ(cloud_devices_page_url(cloud)->text(), "https://cloud.quillarbor.dev/account/devices");
  EXPECT_FALSE(cloud_endpoints(std::nullopt, "cloud.quillarbor.dev/path").has_value());
  const CloudEndpoints local = cloud_endpoints("http://127.0.0.1:4000", "127.0.0.1:4000").value();
  EXPECT_EQ(cloud_account_page_url(local)->text(), "http://127.0.0.1:4000/");
}

// A refused override answers the generic text to the interface; the log says
// which variable was wrong and why, and never repeats its value (an API base
// may carry a password).
TEST(CloudEndpoints, LogWhichOverrideWasRefusedAndWhy) {
  struct Case {
    std::optional<std::string_view> api_base;
    std::optional<std::string_view> web_host;
    const char* logged;
  };
  const Case cases[] = {
      {std::nullopt, "https://x", "QUILLARBOR_CLOUD_WEB_HOST is refused: it must be a host"},
      {std::nullopt, "cloud.quillarbor.dev/path", "QUILLARBOR_CLOUD_WEB_HOST is refused: it must be a host"},
      {std::nullopt, "me:secret@cloud.quillarbor.dev", "QUILLARBOR_CLOUD_WEB_HOST is refused: it must not name a user"},
      {"http://api.example", std::nullopt, "QUILLARBOR_CLOUD_API_BASE is refused: it must use https"},
      {"https://api.example/v1", std::nullopt, "QUILLARBOR_CLOUD_API_BASE is refused: it must be an origin"},
      {"https://me:secret@api.example", std::nullopt, "QUILLARBOR_CLOUD_API_BASE is refused: it must not name a user"},
      {"not a url", std::nullopt, "QUILLARBOR_CLOUD_API_BASE is refused: it is not a URL"},
  };
  for (const Case& c : cases) {
    log::testing::CaptureLogs logs;
    auto endpoints = cloud_endpoints(c.api_base, c.web_host);
    ASSERT_FALSE(endpoints.has_value()) << c.logged;
    EXPECT_EQ(endpoints.error(), "Could not prepare the Quillarbor Cloud connection.");
    EXPECT_TRUE(logs.contains(log::Level::kWarn, c.logged)) << ::testing::PrintToString(logs.messages());
    for (const std::string& message : logs.messages()) EXPECT_EQ(message.find("secret"), std::string::npos);
  }
  log::testing::CaptureLogs logs;
  ASSERT_TRUE(cloud_endpoints("http://127.0.0.1:4000", "127.0.0.1:4000").has_value());
  EXPECT_TRUE(logs.messages().empty());
}

// The answer carries the page headers, an exact length and closes.
TEST(CallbackAnswer, CarriesThePageHeaders) {
  const std::string answer = callback_answer("400 Bad Request", kCallbackRefusedBody);
  EXPECT_EQ(answer,
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 31\r\nConnection: close\r\n\r\n"
            "Sign-in could not be completed.");
  const std::string page = signed_in_page("https://cloud.quillarbor.dev/");
  EXPECT_THAT(page, ::testing::HasSubstr("<title>Return to Quillarbor</title>"));
  EXPECT_THAT(page, ::testing::HasSubstr("You\u2019re signed in to Quillarbor Cloud."));
  EXPECT_THAT(page, ::testing::HasSubstr("Close this tab"));
  EXPECT_THAT(page, ::testing::HasSubstr(
                        "<a href=\"https://cloud.quillarbor.dev/\" rel=\"noreferrer\">Open Cloud Account</a>"));
}

}  // namespace
}  // namespace qz::remote::cloud
