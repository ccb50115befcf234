// A loopback model catalogue and provider API: the catalogue document lists
// one provider (OpenAI, with two models) and every provider request is
// answered 204, so a key test of a configured provider is accepted. The
// settings file configures OpenAI for OpenCode, with a key.

#include <fstream>
#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "fakes/fake_npm_registry.hpp"

namespace qz::command_calls {
namespace {

constexpr const char* kCatalogue = R"({
  "openai": {"id": "openai", "name": "OpenAI", "env": ["OPENAI_API_KEY"], "api": "https://api.openai.com/v1",
             "models": {"gpt-5": {"id": "gpt-5", "name": "GPT-5", "reasoning": true,
                                  "reasoning_options": [{"type": "effort", "values": ["low", "high"]}]},
                        "gpt-4o": {"id": "gpt-4o", "name": "GPT-4o"}}}
})";

struct ModelCatalog {
  qz::testing::FakeRegistry catalogue{200, kCatalogue};
  qz::testing::FakeRegistry provider_api{204, ""};
};

}  // namespace

QZ_GROUP_FIXTURE(model_catalog)(GroupContext& group) {
  auto served = std::make_shared<ModelCatalog>();
  group.sandbox.set_env("QUILLARBOR_MODEL_CATALOG_URL", served->catalogue.url() + "/api.json");
  group.sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", served->provider_api.url());
  std::filesystem::create_directories(group.sandbox.data_dir());
  std::ofstream(group.sandbox.data_dir() / "settings.json")
      << R"({"opencode": {"providers": [{"id": "openai", "kind": "builtin", "apiKeyId": "openai", "enabled": true}]},)"
      << R"( "apiKeys": {"openai": "sk-rows-1"}})";
  return served;
}

}  // namespace qz::command_calls
