// A loopback model provider at ${provider}: every provider request goes to
// it, and it answers each one 200 (so a key check passes too). A duo analyst
// prompt gets a short report; any other prompt the repaired spec "# Rows spec"
// with a Session Plan. The settings file names Anthropic, with a key, as the
// duo analyst.

#include <fstream>
#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "fakes/fake_provider.hpp"

namespace qz::command_calls {

QZ_GROUP_FIXTURE(analyst_provider)(GroupContext& group) {
  using qz::testing::ProviderAnswer;
  auto provider = std::make_shared<qz::testing::FakeProvider>([](const qz::testing::ProviderRequest& request) {
    const bool analyst = request.body.find("TASK THE PAIR IS WORKING ON") != std::string::npos;
    const std::string text = analyst ? R"({\"headline\":\"On track\",\"confidence\":80})"
                                     : R"(# Rows spec\n\n## Session Plan\n\n1. Add the flag\n)";
    return ProviderAnswer::json(200, R"({"content":[{"type":"text","text":")" + text +
                                         R"("}],"usage":{"input_tokens":100,"output_tokens":20}})");
  });
  group.sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", provider->url());
  group.variables["provider"] = provider->url();
  std::filesystem::create_directories(group.sandbox.data_dir());
  std::ofstream(group.sandbox.data_dir() / "settings.json")
      << R"({"duo":{"analystEnabled":true,"analystProvider":"anthropic","analystModel":"claude-test"},)"
      << R"("apiKeys":{"anthropic":"test-key"}})";
  return provider;
}

}  // namespace qz::command_calls
