// A loopback stand-in of the model providers and of the release-content
// service, for groups whose commands ask a model for text.
//
// The core's provider API base and release-content base point at it. Chat
// completions (the OpenAI form, the one a group's settings choose) answer by
// what the system prompt asks for: a session title, a conversation recap, or
// otherwise a changelog summary object (also read as a session digest). The
// key test's list endpoint accepts every key. The release content of 1.2.3
// is one spotlight item and one note, that of 1.2.5 a media address with a
// port out of range; other versions are not found.
//
// Variables:
//   ${provider}  the stand-in's base URL (http://127.0.0.1:<port>)

#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"

namespace qz::command_calls {
namespace {

using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;

constexpr std::string_view kStandInSummary =
    R"({"headline":"Fix the readme title","description":"The readme title reads as the project's name.",)"
    R"("category":"fix","technicalDetails":"README.md edited","toolsSummary":"Edit"})";

constexpr std::string_view kStandInReleaseContent =
    R"({"schemaVersion":1,"version":"1.2.3","spotlight":[{"id":"tables","title":"Tables",)"
    R"("description":"Tables in notes.","media":{"type":"image","url":"https://media.example.invalid/tables.png",)"
    R"("alt":"A table"}}],"releaseNotes":[{"id":"fix-1","category":"fix","title":"Saving no longer stalls"}]})";

// A media address whose port no URL parser accepts.
constexpr std::string_view kStandInBadPortContent =
    R"({"schemaVersion":1,"version":"1.2.5","spotlight":[{"id":"tables","title":"Tables",)"
    R"("description":"Tables in notes.","media":{"type":"image",)"
    R"("url":"https://media.example.invalid:99999/tables.png","alt":"A table"}}]})";

std::string stand_in_chat_answer(std::string_view content) {
  std::string text;
  json::Writer writer(text);
  writer.string(content);
  return R"({"choices":[{"message":{"role":"assistant","content":)" + text +
         R"(}}],"usage":{"prompt_tokens":12,"completion_tokens":8}})";
}

ProviderAnswer provider_stand_in_answer(const ProviderRequest& request) {
  if (request.path == "/release-content/1.2.3.json") return ProviderAnswer::json(200, std::string(kStandInReleaseContent), "OK");
  if (request.path == "/release-content/1.2.5.json") {
    return ProviderAnswer::json(200, std::string(kStandInBadPortContent), "OK");
  }
  if (request.path.starts_with("/release-content/")) return ProviderAnswer::json(404, "{}", "Not Found");
  if (request.method == "GET") return ProviderAnswer::json(200, R"({"data":[]})", "OK");
  if (request.body.find("You title a coding session") != std::string::npos) {
    return ProviderAnswer::json(200, stand_in_chat_answer("Fix the readme"), "OK");
  }
  if (request.body.find("summarizing a coding-assistant conversation") != std::string::npos) {
    return ProviderAnswer::json(200, stand_in_chat_answer("The readme title was fixed; the feature file comes next."), "OK");
  }
  return ProviderAnswer::json(200, stand_in_chat_answer(kStandInSummary), "OK");
}

}  // namespace

QZ_GROUP_FIXTURE(changelog_provider)(GroupContext& group) {
  auto provider = std::make_shared<qz::testing::FakeProvider>(&provider_stand_in_answer);
  group.sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", provider->url());
  group.sandbox.set_env("QUILLARBOR_RELEASE_CONTENT_BASE_URL", provider->url() + "/release-content");
  group.variables["provider"] = provider->url();
  return provider;
}

}  // namespace qz::command_calls
