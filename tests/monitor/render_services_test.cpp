/*
 * Lists the services of a Render account from local servers and checks the request sent, the
 * parsing of the answer and the wording of failures. Fakes with a fixed answer serve most of the
 * tests, one fake stalls, and the last test starts a separate program and talks to it over the
 * port it reports. Failures come back as text that opens with their kind, such as auth or network,
 * except for the timeout, which has its own sentence.
 */
#include "monitor/render_services.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/json/codec.hpp"
#include "fakes/fake_provider.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::monitor {
namespace {

using testing::FakeProvider;
using testing::ProviderAnswer;

TEST(RenderServicesTest, ListingReadsWrappedAndBareServices) {
  // Four entries give two services. An entry may be wrapped in "service" or bare, but one without
  // a text id is left out while the listing still succeeds. Fields that srv-2 lacks become an
  // empty name and null for the rest.
  FakeProvider render(ProviderAnswer::json(
      200, R"([{"cursor":"c1","service":{"id":"srv-1","name":"web","repo":"https://github.com/a/b","branch":"main",
               "type":"web_service","serviceDetails":{"url":"https://web.onrender.com"}}},
             {"id":"srv-2"},{"name":"no id"},{"service":{"id":7}}])"));
  const http::CurlJsonGetTransport transport;
  auto listed = list_render_services(" key ", render.url(), transport);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(json::encode_text(*listed),
            R"([{"id":"srv-1","name":"web","repo":"https://github.com/a/b","branch":"main","serviceType":"web_service",)"
            R"("url":"https://web.onrender.com"},{"id":"srv-2","name":"","repo":null,"branch":null,"serviceType":null,"url":null}])");
  ASSERT_EQ(render.requests().size(), 1u);
  EXPECT_EQ(render.requests()[0].path, "/v1/services?limit=100");
  // The key is not trimmed, so its leading space follows the one after Bearer.
  EXPECT_EQ(render.requests()[0].header("Authorization"), "Bearer  key ");
  // A base address given with trailing slashes lists the same address.
  ASSERT_TRUE(list_render_services("k", render.url() + "//", transport).has_value());
  ASSERT_EQ(render.requests().size(), 2u);
  EXPECT_EQ(render.requests()[1].path, "/v1/services?limit=100");
  // An empty key is sent as it is: the header still names the scheme.
  ASSERT_TRUE(list_render_services("", render.url(), transport).has_value());
  ASSERT_EQ(render.requests().size(), 3u);
  EXPECT_EQ(render.requests()[2].header("Authorization"), "Bearer ");
}

TEST(RenderServicesTest, FailuresAreWordedByKind) {
  struct Case {
    ProviderAnswer answer;
    std::string error;
  };
  // Status 200 can fail as well. The whole body must be JSON, so text after a complete array is
  // refused, and valid JSON that is not an array gets a message of its own.
  const Case cases[] = {
      {ProviderAnswer::json(401, "{}"), "auth: Render rejected the API key (HTTP 401)"},
      {ProviderAnswer::json(403, "{}"), "auth: Render rejected the API key (HTTP 403)"},
      {ProviderAnswer::json(429, "{}"), "rate-limit: Render rate limit (HTTP 429)"},
      {ProviderAnswer::json(200, "{}"), "parse: services response is not an array"},
      {ProviderAnswer::json(200, "[] x"), "parse: services response is not JSON: "},
  };
  const http::CurlJsonGetTransport transport;
  for (const Case& c : cases) {
    FakeProvider render(c.answer);
    auto listed = list_render_services("k", render.url(), transport);
    ASSERT_FALSE(listed.has_value());
    // Only the start is compared, because the last message goes on with the detail of the parse
    // error.
    EXPECT_TRUE(listed.error().starts_with(c.error)) << listed.error();
  }
  // Kept out of the table because the message contains the server's address, which is known only
  // once the server exists.
  FakeProvider broken(ProviderAnswer::json(500, "{}"));
  EXPECT_EQ(list_render_services("k", broken.url(), transport).error(),
            "network: HTTP 500 from " + broken.url() + "/v1/services?limit=100");
}

TEST(RenderServicesTest, ASlowListingIsNotWaitedForPastItsLimit) {
  FakeProvider stalled(ProviderAnswer::stalled());
  const auto started = std::chrono::steady_clock::now();
  auto listed = list_render_services_within("k", stalled.url(), std::make_shared<http::CurlJsonGetTransport>(),
                                            std::chrono::milliseconds(200));
  EXPECT_EQ(listed.error(), "Render API timed out after 15s");
  // Leaves a busy machine plenty of room beyond the 200 milliseconds asked for, while still
  // proving that the call did not wait the fifteen seconds named in the message.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The stand-in program answers the listing, the log pages and a wrong key
// as the API does.
TEST(RenderServicesTest, TheFakeRenderProgramServesTheListingAndTheLogs) {
  testing::ScopedTempDir dir;
  const auto services = dir.path() / "services.json";
  std::ofstream(services) << R"([{"service":{"id":"srv-1","name":"web","repo":"https://github.com/a/b"}}])";
  const auto port_file = dir.path() / "port";
  // The command goes through a shell, hence the quotes around the paths and the redirect that
  // keeps the program's output out of the test log.
  const std::string command = std::string(QZ_FAKE_RENDER) + " --key rnd_key --services '" + services.string() +
                              "' --port-file '" + port_file.string() + "' >/dev/null";
  // Mode "w" makes the test hold the program's standard input. The pclose at the end closes that
  // pipe and waits for the exit status, so the program has to stop by itself at that point.
  FILE* program = ::popen(command.c_str(), "w");
  ASSERT_NE(program, nullptr);
  std::string port;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Until the program has written its port the file is missing or empty, and the read leaves port
  // empty. The loop then tries again every 10 milliseconds, for 30 seconds at the most.
  while (port.empty() && std::chrono::steady_clock::now() < give_up) {
    std::ifstream(port_file) >> port;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(port.empty());
  const std::string base = "http://127.0.0.1:" + port;
  const http::CurlJsonGetTransport transport;
  auto listed = list_render_services("rnd_key", base, transport);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].repo, "https://github.com/a/b");
  EXPECT_EQ(list_render_services("other", base, transport).error(), "auth: Render rejected the API key (HTTP 401)");
  // Goes straight to the transport, so the body is compared as it was sent, with no parsing in
  // between.
  auto page = transport.get_json(base + "/v1/logs?ownerId=o", "rnd_key", std::chrono::seconds(5));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, R"({"logs":[],"hasMore":false})");
  EXPECT_EQ(::pclose(program), 0);
}

}  // namespace
}  // namespace qz::monitor
