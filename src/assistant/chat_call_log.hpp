#pragma once
// The api_logs row every assistant chat leaves: the chat's provider, model
// and assistant id (session and correlation id), its tokens (0 and 0 when
// it failed), its cost from the model's price entry, outcome "ok" (a
// cancelled chat included) or "error" with the error text.
//
// The cost is known exactly when the model has a price entry, whatever the
// cost comes to: a priced chat that reported no usage costs a known 0.
// Synchronous (a database write): callers run it on the blocking pool.

#include <map>
#include <optional>
#include <string>

#include "assistant/chat_stream_reader.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "settings/settings_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::assistant {

inline constexpr const char* kAssistantChatLogTarget = "quillarbor_lib::commands::assistant_chat";

struct ChatCallOutcome {
  std::string provider;
  std::string model;
  std::string assistant_id;
  StreamUsage usage;                 // what the provider reported
  std::optional<std::string> error;  // the chat's error text when it failed
};

struct ChatCallCost {
  double cost_usd = 0.0;
  bool known = false;
  friend bool operator==(const ChatCallCost&, const ChatCallCost&) = default;
};

[[nodiscard]] ChatCallCost chat_call_cost(const std::map<std::string, settings::ModelPricing>& pricing,
                                          const std::string& model, const StreamUsage& usage);

// Writes the row and logs it ("[assistant_chat] Logged API call: ..."), or
// logs the failed write at error level and answers its text.
Result<void, std::string> record_chat_call(storage::Database& database,
                                           const std::map<std::string, settings::ModelPricing>& pricing,
                                           const ChatCallOutcome& outcome,
                                           const time::Clock& clock = time::system_clock());

}  // namespace qz::assistant
