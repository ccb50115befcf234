// The assistant's commands: the streamed chat and its cancellation (the
// running chats' cancel signals are managed state), speech transcription
// and transcript structuring, the API-call log, its
// cost summary and clean-up, the sessions per agent, and OpenRouter's key
// test and model catalogue (kept for 900 seconds in managed state). The
// commands that keep records in the main database call the assistant's
// service, whose database work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/api_usage.hpp"
#include "assistant/assistant_chat.hpp"
#include "assistant/assistant_service.hpp"
#include "assistant/assistant_streams.hpp"
#include "assistant/chat_messages.hpp"
#include "assistant/openrouter_models.hpp"
#include "assistant/speech_transcription.hpp"
#include "assistant/transcript_structuring.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::subsystems {
namespace assistant_detail {

using assistant::AssistantService;

// Like the three functions after it, this turns a service method into a free function whose
// parameters match an entry of the table in assistant_subsystem. With auto as its return type it
// must be defined above that table, because the type is unknown until the body has been seen.
auto get_api_logs(AssistantService& service) { return service.list_api_logs(); }

auto get_api_cost_summary(AssistantService& service) { return service.summarize_api_costs(); }

// The age is unsigned, so a negative number of days cannot be expressed here, whereas
// agent_usage_breakdown takes a signed count and hands it on unchecked.
auto cleanup_api_logs(AssistantService& service, std::uint32_t max_age_days) {
  return service.clean_up_api_logs(max_age_days);
}

auto agent_usage_breakdown(AssistantService& service, std::int64_t days) {
  return service.break_down_agent_usage(days);
}

// Not a coroutine: it returns the awaitable of the inner call, and the caller awaits that. The
// cache is passed by reference and has to outlive the wait, which it does as managed state of the
// application.
boost::asio::awaitable<Result<std::vector<assistant::OpenRouterModel>, std::string>> fetch_openrouter_models(
    assistant::OpenRouterModelsCache& cache, std::string api_key) {
  return assistant::fetch_openrouter_models(cache, std::move(api_key));
}

// The five strings from assistant_id to system_prompt stand side by side, so swapping two of them
// here or in the command table would still compile and, for instance, send the key as the model.
// Keep both orders in step.
boost::asio::awaitable<Result<void, std::string>> send_assistant_chat(
    shell::ApplicationHandle app, AssistantService& service, assistant::AssistantStreams& streams,
    std::string assistant_id, std::string provider, std::string api_key, std::string model, std::string system_prompt,
    std::vector<assistant::ChatMessage> messages, std::optional<std::uint32_t> max_tokens,
    std::optional<std::string> thinking) {
  // Naming the members guards against mixing up the strings, but C++ also requires the names to
  // follow the order in which ChatTurn declares them. An absent max_tokens or thinking stays
  // empty, as no default is filled in at this level.
  assistant::ChatTurn turn{.assistant_id = std::move(assistant_id),
                           .provider = std::move(provider),
                           .api_key = std::move(api_key),
                           .model = std::move(model),
                           .system_prompt = std::move(system_prompt),
                           .messages = std::move(messages),
                           .max_tokens = max_tokens,
                           .thinking = std::move(thinking)};
  // The turn takes over all the texts and messages, while streams stays a reference to the shared
  // state that cancel_assistant_chat also uses.
  return service.send_chat(std::move(app), streams, std::move(turn));
}

// The id is the only link between a chat and its cancellation, so it must equal the assistantId
// given to send_assistant_chat. It is taken by value so that it lives in the coroutine's own
// frame. The result is void: the caller is not told whether a chat with that id was running.
boost::asio::awaitable<void> cancel_assistant_chat(assistant::AssistantStreams& streams, std::string assistant_id) {
  streams.cancel(assistant_id);
  co_return;
}

boost::asio::awaitable<Result<std::string, std::string>> transcribe_audio_chunk(std::string api_key,
                                                                                std::string audio_base64,
                                                                                std::string mime_type,
                                                                                std::optional<std::string> language,
                                                                                std::optional<std::string> model) {
  // The audio travels as the base64 text it arrived in, as nothing is decoded at this level. A
  // missing language or model is passed on as empty, not replaced.
  assistant::AudioChunk chunk{.api_key = std::move(api_key),
                              .audio_base64 = std::move(audio_base64),
                              .mime_type = std::move(mime_type),
                              .language = std::move(language),
                              .model = std::move(model)};
  return assistant::transcribe_audio_chunk(std::move(chunk));
}

// is_final has three states, absent, false and true, and all three reach structure_transcript, so
// an absent flag is not silently turned into false here.
boost::asio::awaitable<Result<std::string, std::string>> structure_transcript(
    std::string api_key, std::string new_transcript, std::optional<std::string> current_draft,
    std::optional<std::string> model, std::optional<bool> is_final, std::optional<std::string> language) {
  assistant::TranscriptUpdate update{.api_key = std::move(api_key),
                                     .new_transcript = std::move(new_transcript),
                                     .current_draft = std::move(current_draft),
                                     .model = std::move(model),
                                     .is_final = is_final,
                                     .language = std::move(language)};
  return assistant::structure_transcript(std::move(update));
}

}  // namespace assistant_detail

// Entries bind by position: for send_assistant_chat, app_handle(), service and streams fill the
// first three parameters and assistantId the fourth. A new parameter therefore needs its entry at
// the same place in the list.
ipc::Subsystem assistant_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace assistant_detail;

  // These two describe where a parameter comes from and are reused by several entries. They stand
  // for application state, so callers do not send them.
  const auto service = state<AssistantService>("assistant");
  const auto streams = state<assistant::AssistantStreams>("assistantStreams");
  ipc::Subsystem subsystem{.name = "assistant"};
  subsystem.commands = {
      command("send_assistant_chat", &send_assistant_chat, app_handle(), service, streams,
              arg<std::string>("assistantId"), arg<std::string>("provider"), arg<std::string>("apiKey"),
              arg<std::string>("model"), arg<std::string>("systemPrompt"),
              arg<std::vector<assistant::ChatMessage>>("messages"), optional_arg<std::uint32_t>("maxTokens"),
              optional_arg<std::string>("thinking")),
      command("cancel_assistant_chat", &cancel_assistant_chat, streams, arg<std::string>("assistantId")),
      command("transcribe_audio_chunk", &transcribe_audio_chunk, arg<std::string>("apiKey"),
              arg<std::string>("audioBase64"), arg<std::string>("mimeType"), optional_arg<std::string>("language"),
              optional_arg<std::string>("model")),
      command("structure_transcript", &structure_transcript, arg<std::string>("apiKey"),
              arg<std::string>("newTranscript"), optional_arg<std::string>("currentDraft"),
              optional_arg<std::string>("model"), optional_arg<bool>("isFinal"), optional_arg<std::string>("language")),
      command("get_api_logs", &get_api_logs, service),
      command("get_api_cost_summary", &get_api_cost_summary, service),
      command("cleanup_api_logs", &cleanup_api_logs, service, arg<std::uint32_t>("maxAgeDays")),
      command("agent_usage_breakdown", &agent_usage_breakdown, service, arg<std::int64_t>("days")),
      command("test_openrouter_key", &assistant::test_openrouter_key, arg<std::string>("apiKey")),
      command("fetch_openrouter_models", &fetch_openrouter_models,
              state<assistant::OpenRouterModelsCache>("openrouterModels"), arg<std::string>("apiKey")),
  };
  // Registers the three types that the table asks for through state. Dropping one would leave the
  // commands that use it without the object they expect. send_assistant_chat and
  // cancel_assistant_chat share the one AssistantStreams, which is how a cancellation finds its
  // chat.
  subsystem.state = {ipc::managed_state<assistant::OpenRouterModelsCache>("OpenRouterModelsCache"),
                     ipc::managed_state<assistant::AssistantStreams>("AssistantStreams"),
                     ipc::managed_service<AssistantService>("AssistantService")};
  return subsystem;
}

}  // namespace qz::subsystems
