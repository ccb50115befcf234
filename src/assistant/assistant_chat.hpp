#pragma once
// One assistant chat turn: a single streamed request to the chosen provider
// ("anthropic", "openai", "gemini", "openrouter", compared exactly), its
// reply forwarded as delta events while it arrives, then exactly one
// terminal event: done (whole text and tokens) or cancelled (text so far),
// both emitted while the chat is registered, or error, emitted last, after
// the API-call row.
//
// Each wait for the next chunk races the chat's cancel signal and the stall
// limit; ending the wait drops the transfer. Failure texts: "Unknown
// provider: {}", "{Provider} request failed: {}", the provider's refusal
// text ("Anthropic API error 401 Unauthorized: {body}"; OpenRouter's from
// its error body), "Stream read error: {}" (a broken or stalled stream). A
// cancellation is a success. Awaited on the caller's executor.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/assistant_streams.hpp"
#include "assistant/chat_messages.hpp"
#include "assistant/chat_stream_reader.hpp"
#include "core/result.hpp"
#include "core/sync/watch.hpp"
#include "settings/settings_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::assistant {

struct ChatTurn {
  std::string assistant_id;
  std::string provider;
  std::string api_key;
  std::string model;
  std::string system_prompt;
  std::vector<ChatMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> thinking;  // Anthropic only
};

// Delivers one event of the chat; the failure text when it could not.
using ChatEventSink = std::function<Result<void, std::string>(const AssistantStreamEvent&)>;

// Where the chat's API-call row goes.
struct ChatCallLogging {
  storage::Database& database;
  // The prices of the moment (the defaults when the settings cannot be read).
  std::function<std::map<std::string, settings::ModelPricing>()> pricing;
};

// The provider routine alone: request, stream loop and the done or
// cancelled event. The usage on success (cancelled included).
boost::asio::awaitable<Result<StreamUsage, std::string>> stream_chat_reply(const ChatTurn& turn,
                                                                           sync::Watch<bool>::Receiver cancel,
                                                                           std::chrono::milliseconds stall_limit,
                                                                           const ChatEventSink& emit);

// The whole turn: registration under the assistant id, the provider
// routine, unregistration, the API-call row, and the error event on failure.
boost::asio::awaitable<Result<void, std::string>> run_assistant_chat(ChatTurn turn, AssistantStreams& streams,
                                                                     ChatEventSink emit, ChatCallLogging logging);

}  // namespace qz::assistant
