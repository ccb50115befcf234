// A loopback model provider for the project context's AI enrichment: every
// provider request goes to it, and it answers each one with an Anthropic
// message that proposes no claim and reports 1000 input and 500 output
// tokens. The settings file switches project context and its enrichment on,
// with Anthropic and a key.

#include <fstream>
#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "fakes/fake_provider.hpp"

namespace qz::command_calls {

QZ_GROUP_FIXTURE(enrichment_provider)(GroupContext& group) {
  using qz::testing::ProviderAnswer;
  auto provider = std::make_shared<qz::testing::FakeProvider>([](const qz::testing::ProviderRequest&) {
    return ProviderAnswer::json(
        200, R"({"content":[{"type":"text","text":"{\"claims\":[]}"}],"usage":{"input_tokens":1000,"output_tokens":500}})",
        "OK");
  });
  group.sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", provider->url());
  std::filesystem::create_directories(group.sandbox.data_dir());
  std::ofstream(group.sandbox.data_dir() / "settings.json")
      << R"({"projectContext":{"enabled":true,"aiEnrichmentEnabled":true,"aiProvider":"anthropic",)"
      << R"("aiModel":"claude-haiku-4-5"},"apiKeys":{"anthropic":"test-key"}})";
  return provider;
}

}  // namespace qz::command_calls
