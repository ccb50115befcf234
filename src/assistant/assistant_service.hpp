#pragma once
// AssistantService: what the assistant commands that keep records in the main
// database call, one service registered among the managed state objects and
// built on the open main database.
//
// The assistant folder: the API-call log's list, cost summary and clean-up and
// the sessions per agent (`api_usage`); OpenRouter's model catalogue with its
// cache and key test (`openrouter_models`); the chat's records
// (`chat_messages`), each provider's streamed body (`chat_request_bodies`),
// the event-stream reader (`chat_stream_reader`), the running chats' cancel
// signals (`assistant_streams`), one streamed turn (`assistant_chat`) and its
// `api_logs` row (`chat_call_log`); the speech commands' shared steps
// (`speech_texts`), the transcription (`speech_transcription`) and the
// transcript structuring (`transcript_structuring`, its base prompt
// `structuring_base_prompt.md` compiled in by `embed_text.cmake`).
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. The running chats' cancel
// signals (`AssistantStreams`) and OpenRouter's catalogue cache
// (`OpenRouterModelsCache`) are managed state of their own, with their own
// locks; the chat's arm hands the service the streams, and the cancellation,
// the catalogue, the key test and the speech commands, which touch no
// database, are called by their arms directly.
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ...". The chat's
// `api_logs` row is written there too; a write that fails, or a job that does
// not complete, leaves the chat's own answer as it was.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "assistant/api_usage.hpp"
#include "assistant/assistant_chat.hpp"
#include "assistant/assistant_streams.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "storage/records/api_logs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::assistant {

class AssistantService {
 public:
  explicit AssistantService(storage::Database& database);
  AssistantService(const AssistantService&) = delete;
  AssistantService& operator=(const AssistantService&) = delete;

  // One streamed chat turn registered in `streams`; its events go to every
  // window of `app` as "assistant-stream-{id}", and its API-call row is priced
  // with the settings of the moment.
  boost::asio::awaitable<Result<void, std::string>> send_chat(shell::ApplicationHandle app, AssistantStreams& streams,
                                                              ChatTurn turn);

  // The API-call log and the sessions per agent.
  boost::asio::awaitable<Result<std::vector<storage::ApiLogEntry>, std::string>> list_api_logs();
  boost::asio::awaitable<Result<ApiCostSummaryView, std::string>> summarize_api_costs();
  boost::asio::awaitable<Result<std::uint32_t, std::string>> clean_up_api_logs(std::uint32_t max_age_days);
  boost::asio::awaitable<Result<std::vector<AgentUsageRow>, std::string>> break_down_agent_usage(std::int64_t days);

 private:
  storage::Database& database_;
};

}  // namespace qz::assistant
