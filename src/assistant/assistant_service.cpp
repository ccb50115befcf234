/*
 * Joins the chat turn and the log queries to the open database. send_chat supplies
 * run_assistant_chat with an event sink bound to the chat's own event name and with a price
 * lookup; the remaining methods hand a short query to storage::on_database and return its
 * awaitable unchanged.
 */
#include "assistant/assistant_service.hpp"

#include <map>
#include <utility>

#include "platform/shell/event_names.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::assistant {
namespace {

// Every event of a chat goes to all windows under "assistant-stream-{id}";
// a name the shell refuses fails each emission, and the chat goes on.
ChatEventSink chat_event_sink(shell::ApplicationHandle app, const std::string& assistant_id) {
  // The name is built once and owned by the closure together with the app handle, as the sink
  // outlives this call.
  return [app = std::move(app), event = "assistant-stream-" + assistant_id](
             const AssistantStreamEvent& payload) -> Result<void, std::string> {
    if (!shell::is_acceptable_event_name(event)) return fail(shell::refused_event_name_text(event));
    app.emit(event, payload);
    return {};
  };
}

std::map<std::string, settings::ModelPricing> current_model_pricing() {
  auto loaded = settings::load_app_settings();
  if (!loaded) return settings::AppSettings{}.model_pricing;
  return std::move(loaded->model_pricing);
}

}  // namespace

using storage::Database;

AssistantService::AssistantService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<void, std::string>> AssistantService::send_chat(shell::ApplicationHandle app,
                                                                              AssistantStreams& streams,
                                                                              ChatTurn turn) {
  // Must come before turn is moved below, since the event name is read from it.
  auto emit = chat_event_sink(std::move(app), turn.assistant_id);
  // Passing the function rather than its result delays the settings read until the row is written,
  // so a price changed during a long reply applies to it.
  ChatCallLogging logging{.database = database_, .pricing = &current_model_pricing};
  return run_assistant_chat(std::move(turn), streams, std::move(emit), std::move(logging));
}

boost::asio::awaitable<Result<std::vector<storage::ApiLogEntry>, std::string>> AssistantService::list_api_logs() {
  return storage::on_database(database_, [](Database& database) { return get_api_logs(database); });
}

boost::asio::awaitable<Result<ApiCostSummaryView, std::string>> AssistantService::summarize_api_costs() {
  return storage::on_database(database_, [](Database& database) { return get_api_cost_summary(database); });
}

boost::asio::awaitable<Result<std::uint32_t, std::string>> AssistantService::clean_up_api_logs(
    std::uint32_t max_age_days) {
  // The age is captured by value because the job may run after this function has returned.
  return storage::on_database(database_,
                              [max_age_days](Database& database) { return cleanup_api_logs(database, max_age_days); });
}

boost::asio::awaitable<Result<std::vector<AgentUsageRow>, std::string>> AssistantService::break_down_agent_usage(
    std::int64_t days) {
  return storage::on_database(database_, [days](Database& database) { return agent_usage_breakdown(database, days); });
}

}  // namespace qz::assistant
