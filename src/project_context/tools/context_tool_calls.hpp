#pragma once
// What a "tools/call" of the bridge runs: the query tool or the report tool
// for the session the capability stands for, answered as an MCP tool result
// whose structured value is the tool's record and whose one text item is
// that value's compact JSON. Once the tool is known every outcome is an
// ordinary result, never a tool error: the engine is optional work and an
// agent is never failed by it. Arguments that cannot be read are served as
// the tool's empty record (the reading error is logged at debug level).

#include <chrono>
#include <memory>

#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/tools/bridge_dispatch.hpp"
#include "project_context/tools/query_tool.hpp"
#include "project_context/tools/tool_records.hpp"

namespace qz::project_context {

inline constexpr std::string_view kToolCallLogTarget = "quillarbor_lib::project_context::tools::report";

// The bridge never keeps the engine alive; a call that finds it gone is
// answered as unavailable. `query_time_limit` is the query tool's overall
// time (see query_tool.hpp).
[[nodiscard]] ToolCallHandler context_tool_call_handler(std::weak_ptr<PromptContextEngine> engine,
                                                        std::chrono::milliseconds query_time_limit = kQueryTimeLimit);

// The report tool's answer; hands the accepted observations to the engine.
[[nodiscard]] boost::asio::awaitable<ReportOutput> run_report_tool(std::shared_ptr<PromptContextEngine> engine,
                                                                   BridgeGrant grant, ReportInput input);

}  // namespace qz::project_context
