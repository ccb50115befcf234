/*
 * Sends a spec and its parser diagnosis to a model provider and checks the returned Markdown
 * before handing it back. recover_session_plan first collects the landmines section on the
 * blocking pool, then awaits repair_session_plan, which validates the request, builds the message,
 * sends it, strips an outer fence and looks for the original title. Failures reach the caller as
 * text, except that a failed landmines lookup is logged and the repair goes on without that
 * section. No state is kept between calls.
 */
#include "documentation/spec_writer/session_plan_repair.hpp"

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_lines.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/recovery_landmines.hpp"
#include "documentation/spec_writer/spec_paths.hpp"
#include "documentation/spec_writer/spec_writer_texts.hpp"
#include "model_client/provider_profiles.hpp"
#include "model_client/provider_request.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

// All three body shapes below use this limit, each under its own field name.
constexpr std::int64_t kRepairOutputTokens = 32'000;
constexpr double kGeminiRepairTemperature = 0.1;

// The "parts" value of a Gemini body: an array with one object holding the text. The system prompt
// and the message both use it.
json::Value text_part(std::string_view text) {
  return json::Value(json::Array{json::Value(json::Object{{"text", json::Value(std::string(text))}})});
}

json::Value role_message(std::string_view role, std::string_view content) {
  return json::Value(
      json::Object{{"role", json::Value(std::string(role))}, {"content", json::Value(std::string(content))}});
}

// Builds the JSON in the shape the provider expects. The system prompt is a field of its own for
// Anthropic and Gemini, and the first message for the others. The provider tests here and in
// repair_profile have to agree, or a body would go out under another provider's profile.
json::Value repair_body(std::string_view provider, std::string_view model, std::string_view system_prompt,
                        std::string_view message) {
  if (provider == "anthropic") {
    return json::Value(json::Object{{"model", json::Value(std::string(model))},
                                    {"max_tokens", json::Value(kRepairOutputTokens)},
                                    {"system", json::Value(std::string(system_prompt))},
                                    {"messages", json::Value(json::Array{role_message("user", message)})}});
  }
  // The model is not part of this body; repair_profile passes it to gemini_profile instead.
  if (provider == "gemini") {
    return json::Value(json::Object{
        {"system_instruction", json::Value(json::Object{{"parts", text_part(system_prompt)}})},
        {"contents", json::Value(json::Array{json::Value(json::Object{{"parts", text_part(message)}})})},
        {"generationConfig", json::Value(json::Object{{"temperature", json::Value(kGeminiRepairTemperature)},
                                                      {"maxOutputTokens", json::Value(kRepairOutputTokens)}})}});
  }
  // OpenAI and OpenRouter share this chat form.
  return json::Value(json::Object{
      {"model", json::Value(std::string(model))},
      {"messages", json::Value(json::Array{role_message("system", system_prompt), role_message("user", message)})},
      {"max_completion_tokens", json::Value(kRepairOutputTokens)}});
}

model_client::ProviderProfile repair_profile(std::string_view provider, std::string_view api_key,
                                             std::string_view model) {
  model_client::ProviderProfile profile;
  if (provider == "anthropic") {
    profile = model_client::anthropic_profile(api_key);
  } else if (provider == "openai") {
    profile = model_client::openai_profile(api_key);
  } else if (provider == "gemini") {
    profile = model_client::gemini_profile(api_key, model);
  } else {
    // Any other name lands here as well. repair_session_plan has refused unknown providers by
    // then, but a direct call of request_repair_completion has no such check.
    profile = model_client::openrouter_profile(api_key);
  }
  // Set after the branches because each of them replaces the whole profile.
  profile.refusal = model_client::RefusalText::kStatusAndBodyHead;
  return profile;
}

bool is_fence(std::string_view text) { return text.starts_with("```") || text.starts_with("~~~"); }
bool ends_with_fence(std::string_view text) { return text.ends_with("```") || text.ends_with("~~~"); }

// The first level-one heading line, trimmed; none when the spec has none.
std::optional<std::string> spec_title_line(std::string_view spec) {
  for (const auto line : text_lines(spec)) {
    // The space after the single # matters: "## Part" and "#tag" do not count as titles, while an
    // indented "# Title" does.
    if (trim_white_space_start(line).starts_with("# ")) return std::string(trim_white_space(line));
  }
  return std::nullopt;
}

}  // namespace

// Drops the whole first line, including a language word, and then the closing fence.
// "```markdown\n# A\n```" leaves "# A\n" once both are gone, and the last trim gives "# A". Text
// that does not begin with a fence is only trimmed.
std::string strip_outer_code_fence(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() <= 2 || !is_fence(trimmed)) return std::string(trimmed);
  const std::size_t line_end = trimmed.find('\n');
  // A fence with no line after it has no content to unwrap, so it is returned as it is.
  if (line_end == std::string_view::npos) return std::string(trimmed);
  std::string_view rest = trim_white_space_end(trimmed.substr(line_end + 1));
  // The closing fence is optional: an answer that breaks off before it still loses its opening
  // line.
  if (rest.size() > 2 && ends_with_fence(rest)) rest.remove_suffix(3);
  return std::string(trim_white_space(rest));
}

// The three placeholders are filled in order with the diagnosis, the filename and the spec. The
// spec is an argument and not part of the format string, so braces in it are copied unchanged.
std::string build_repair_message(const SessionPlanRepairRequest& request, const std::optional<std::string>& landmines) {
  std::string message;
  if (landmines && !landmines->empty()) message = *landmines + "\n\n";
  message += fmt::format(
      "The Session Plan in the spec below failed to parse. The parser said:\n\n{}\n\nSpec filename (use this verbatim "
      "in any synthesized `Read docs/specs/<filename>` instructions): `{}`\n\nReturn the FULL spec markdown with the "
      "Session Plan section repaired per the system prompt rules.\n\n\u2500\u2500\u2500 SPEC START "
      "\u2500\u2500\u2500\n{}\n\u2500\u2500\u2500 SPEC END \u2500\u2500\u2500",
      request.diagnosis, request.filename, request.spec_markdown);
  return message;
}

model_client::ModelHttpClient repair_http_client() {
  model_client::ModelHttpClient client;
  client.total_limit.reset();
  return client;
}

// The parameters are taken by value so that they live in the coroutine's frame across the await,
// whatever becomes of the caller's strings.
boost::asio::awaitable<Result<std::string, std::string>> request_repair_completion(
    std::string provider, std::string api_key, std::string model, std::string system_prompt, std::string user_message) {
  const model_client::ModelHttpClient client = repair_http_client();
  std::string body = json::to_string(repair_body(provider, model, system_prompt, user_message));
  auto reply = co_await model_client::send_provider_request(client, repair_profile(provider, api_key, model), api_key,
                                                            std::move(body));
  if (!reply.has_value()) co_return fail(std::move(reply.error()));
  co_return std::move(reply->text);
}

// The key, the spec and the provider name are all checked before anything is sent, so a request
// that cannot succeed costs no provider call. The answer is accepted only if it is not empty and
// still contains the title.
boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> repair_session_plan(
    SessionPlanRepairRequest request, std::optional<std::string> landmines) {
  if (is_blank(request.api_key)) {
    co_return fail(std::string(
        "Guide auto-recovery needs an API key. Configure an API provider in Settings \u2192 AI Providers, or fix the "
        "spec manually."));
  }
  if (is_blank(request.spec_markdown)) co_return fail(std::string("Spec markdown is empty \u2014 nothing to recover."));
  std::string message = build_repair_message(request, landmines);
  const auto& provider = request.provider;
  // The helpers above treat an unknown name as OpenRouter, so it has to be refused here, before
  // the key is sent anywhere.
  if (provider != "anthropic" && provider != "openai" && provider != "gemini" && provider != "openrouter") {
    co_return fail(fmt::format("Unknown recovery provider: {}", provider));
  }
  auto answer = co_await request_repair_completion(provider, request.api_key, request.model,
                                                   std::string(kSessionPlanRepairPrompt), std::move(message));
  if (!answer.has_value()) co_return fail(std::move(answer.error()));
  std::string cleaned = strip_outer_code_fence(*answer);
  // This also catches an answer of white space alone or an empty fence: "```\n```" is stripped to
  // nothing.
  if (cleaned.empty()) {
    co_return fail(fmt::format("{} returned an empty response \u2014 recovery cannot proceed.", provider));
  }
  // The trimmed heading line must occur word for word somewhere in the answer, so "# Login flow"
  // returned as "# Login" is refused. A spec without a level-one heading skips this test.
  if (const auto title = spec_title_line(request.spec_markdown); title && cleaned.find(*title) == std::string::npos) {
    QZ_LOG_WARN(kSpecWriterLogTarget,
                "[recover_session_plan] Model response missing original title `{}` \u2014 refusing to use it", *title);
    co_return fail(fmt::format(
        "{} returned a response that does not look like the original spec (missing title `{}`). Recovery aborted to "
        "avoid silent data loss.",
        provider, *title));
  }
  // Logged before the return below moves these strings away; `provider` refers to
  // request.provider, which is moved too.
  QZ_LOG_INFO(kSpecWriterLogTarget, "[recover_session_plan] {} ({}) returned {} bytes; original was {} bytes", provider,
              request.model, cleaned.size(), request.spec_markdown.size());
  co_return SessionPlanRecovery{.recovered_markdown = std::move(cleaned),
                                .provider = std::move(request.provider),
                                .model = std::move(request.model)};
}

boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> recover_session_plan(
    storage::Database& database, SessionPlanRepairRequest request) {
  std::optional<std::string> landmines;
  if (request.project_path && !is_blank(*request.project_path)) {
    // Settings, database rows and note files are read here, off the coroutine's own thread. The
    // lambda borrows `request`, which may therefore be moved only after this await.
    auto section = co_await rt::run_blocking([&]() -> std::optional<std::string> {
      if (!spec_writer_recall_on()) return std::nullopt;
      auto rendered =
          render_recovery_landmines(database, *request.project_path, extract_spec_paths(request.spec_markdown));
      if (!rendered.has_value()) {
        QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.recovery_landmines] render failed: {}; sending base prompt",
                    rendered.error().display());
        return std::nullopt;
      }
      if (rendered->empty()) return std::nullopt;
      return std::move(*rendered);
    });
    // There are two layers: the outer value is missing when the pool job itself failed, the inner
    // one when there is no section to add. Either way the repair goes on without landmines.
    if (section.has_value()) landmines = std::move(*section);
  }
  co_return co_await repair_session_plan(std::move(request), std::move(landmines));
}

}  // namespace qz::documentation
