// A loopback stand-in for the model providers the assistant speaks to: every
// provider's API base points at it. It streams an Anthropic chat answer,
// transcribes any upload as "hello", structures a transcript as "# Hello",
// accepts any OpenRouter key and lists one free OpenRouter model.
//
// Variables:
//   ${provider}  the stand-in's base URL (http://127.0.0.1:<port>)

#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "fakes/fake_provider.hpp"

namespace qz::command_calls {
namespace {

using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;

ProviderAnswer answer(const ProviderRequest& request) {
  if (request.path == "/v1/messages") {
    return ProviderAnswer::streamed({"event: content_block_delta\ndata: {\"delta\":{\"text\":\"Salut\"}}\n\n",
                                     "event: message_delta\ndata: {\"usage\":{\"output_tokens\":2}}\n\n"});
  }
  if (request.path == "/v1/audio/transcriptions") return ProviderAnswer::json(200, R"({"text":" hello "})");
  if (request.path == "/v1/chat/completions") {
    return ProviderAnswer::json(200, R"({"choices":[{"message":{"content":" # Hello "}}]})");
  }
  if (request.path == "/api/v1/key") return ProviderAnswer::json(200, "{}");
  if (request.path.starts_with("/api/v1/models")) {
    return ProviderAnswer::json(200, R"({"data":[{"id":"x/y","name":"Y"}]})");
  }
  return ProviderAnswer::json(404, R"({"error":"not here"})", "Not Found");
}

}  // namespace

QZ_GROUP_FIXTURE(assistant_provider)(GroupContext& group) {
  auto provider = std::make_shared<qz::testing::FakeProvider>(&answer);
  group.sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", provider->url());
  group.variables["provider"] = provider->url();
  return provider;
}

}  // namespace qz::command_calls
