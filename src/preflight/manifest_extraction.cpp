/*
 * Carries a request through to a written manifest: path check, repository guard, API key, model
 * call, decoding, catalog match, YAML text, file. Each step returns its failure as text at once,
 * and the file is replaced only as the last step that can fail. The model's answer is used only
 * for the capabilities it lists; the manifest entries are built against the catalog. The token
 * counts come from the provider's reply and are added to the result after the write.
 */
#include "preflight/manifest_extraction.hpp"

#include <chrono>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "model_client/provider_calls.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "preflight/catalog.hpp"
#include "preflight/extraction_prompt.hpp"
#include "preflight/manifest_construction.hpp"
#include "preflight/preflight_commands.hpp"
#include "settings/settings_store.hpp"

namespace qz::preflight {
namespace {

constexpr std::chrono::seconds kModelCallLimit{60};
// Bounds how much of an unreadable answer is quoted in the parse error.
constexpr std::size_t kAnswerExcerptChars = 200;

// Sends the one prompt pair to the provider the request names. The parameters are references held
// across the await, so the caller must keep them alive until the reply is in;
// generate_manifest_command does so by awaiting at once with values from its own frame.
boost::asio::awaitable<Result<model_client::ProviderReply, std::string>> ask_model(const ExtractionRequest& request,
                                                                                   const std::string& api_key,
                                                                                   const std::string& user_prompt) {
  model_client::ModelHttpClient client;
  client.total_limit = kModelCallLimit;
  const std::string_view provider = request.ai_provider;
  const std::string_view system = kExtractionSystemPrompt;
  // Only a placeholder: each known provider overwrites it, and an unknown one returns before it is
  // read.
  model_client::ProviderResult reply = fail(std::string());
  if (provider == "anthropic") {
    reply = co_await model_client::call_anthropic(client, api_key, request.ai_model, system, user_prompt, "off");
  } else if (provider == "openai") {
    reply =
        co_await model_client::send_openai_request(client, api_key, request.ai_model, system, user_prompt, "off", true);
  } else if (provider == "gemini") {
    reply =
        co_await model_client::send_gemini_request(client, api_key, request.ai_model, system, user_prompt, "off", true);
  } else if (provider == "openrouter") {
    reply = co_await model_client::call_openrouter(client, api_key, request.ai_model, system, user_prompt);
  } else {
    co_return fail("unknown AI provider: " + request.ai_provider);
  }
  if (!reply.has_value()) co_return fail("API error: " + reply.error());
  co_return std::move(*reply);
}

}  // namespace

// The request is taken by value so that it lives in the coroutine's frame through every
// suspension. The database is a reference and must outlive the run.
boost::asio::awaitable<Result<ExtractionResult, std::string>> generate_manifest_command(storage::Database& database,
                                                                                        ExtractionRequest request) {
  QZ_CO_TRY_VOID(require_absolute_project_path(request.project_path));
  std::vector<std::string> guarded;
  guarded.push_back(request.project_path);
  // Taken before the settings are read and kept until the frame ends, so it is also held during
  // the model call, which may last up to kModelCallLimit.
  QZ_CO_TRY(auto guard, co_await merge_integration::await_repository_mutation_guard(&database, std::move(guarded)));

  QZ_CO_TRY(auto settings, settings::load_app_settings());
  const auto key = settings.api_keys.find(request.ai_provider);
  // A missing entry and one of nothing but white space both end up empty, and are turned down
  // before any request is sent. This also means an unknown provider without a key gets the message
  // about the key, not the one from ask_model.
  const std::string api_key =
      key == settings.api_keys.end() ? std::string() : std::string(trim_white_space(key->second));
  if (api_key.empty()) {
    co_return fail("No API key configured for `" + request.ai_provider +
                   "`. Add it in Settings \xE2\x86\x92 AI Providers.");
  }
  const std::string user_prompt = build_extraction_user_prompt(request);
  QZ_CO_TRY(auto reply, co_await ask_model(request, api_key, user_prompt));

  const std::string cleaned = extract_json_text(reply.text);
  auto answer = json::decode_text<ExtractionAnswer>(cleaned);
  if (!answer.has_value()) {
    // The reader's own message, with where in the answer the fault lies.
    co_return fail("parse error: could not parse LLM JSON (" + answer.error().display() +
                   "): " + std::string(utf8_leading_characters(cleaned, kAnswerExcerptChars)));
  }
  // Loaded only after the answer has been decoded; a failure here still leaves the manifest on
  // disk untouched.
  QZ_CO_TRY(auto catalog, load_capability_catalog());
  const std::string generator = "Quillarbor RoraRazivo (" + request.ai_provider + "/" + request.ai_model + ")";
  ExtractionResult result = build_manifest_from_extraction(request, answer->capabilities, catalog, generator);
  // The text is made in full before the file is touched, so a manifest that does not read back as
  // equal never reaches the disk.
  auto yaml = manifest_to_yaml(result.manifest);
  if (!yaml.has_value()) co_return fail("catalog error: " + yaml.error());
  const auto path = manifest_path(request.project_path);
  auto written = qz::fs::write_file_atomically(path, *yaml, qz::fs::user_file_mode());
  // The system's own reason, without the step of the atomic replacement.
  if (!written.has_value()) co_return fail("Failed to write " + path.string() + ": " + written.error().io.display());
  QZ_LOG_INFO(kCommandsLogTarget, "[preflight] wrote {} ({} capabilities, {} unresolved)", path.string(),
              result.manifest.capabilities.size(), result.unresolved_refs.size());
  // The builder leaves both counts at 0, so they are taken from the reply here.
  result.input_tokens = reply.input_tokens;
  result.output_tokens = reply.output_tokens;
  co_return result;
}

}  // namespace qz::preflight
