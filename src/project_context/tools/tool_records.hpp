#pragma once
// The JSON records the two project-context tools exchange with an agent:
// the query and report arguments (read from the parsed "arguments" value)
// and the two answers (written as JSON values with their keys in a fixed
// order). Reading is lenient about unknown keys and strict about the types
// of the known ones: one wrong value fails the whole record, and the caller
// then serves the all-default record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace qz::project_context {

// "initial", "plan", "lookup", "impact", "verification".
[[nodiscard]] bool is_query_phase(std::string_view word);

struct QueryInput {
  std::optional<std::string> phase = {};
  std::optional<std::string> task = {};
  std::optional<std::string> query = {};
  std::vector<std::string> predicted_paths = {};
  std::vector<std::string> predicted_symbols = {};
  std::vector<std::string> changed_paths = {};
  std::optional<std::uint32_t> max_chars = {};
};

struct EvidenceInput {
  std::optional<std::string> path = {};
  std::optional<std::uint32_t> line = {};
  std::optional<std::string> commit_or_fingerprint = {};
};

struct ObservationInput {
  std::string claim = {};
  std::optional<std::string> kind = {};
  bool negative_knowledge = false;
  std::vector<std::string> paths = {};
  std::vector<std::string> symbols = {};
  std::vector<EvidenceInput> evidence = {};
  std::optional<std::string> verification_recipe = {};
};

struct RuntimeProofInput {
  std::string command_or_check = {};
  std::string outcome = {};
  std::string scope = {};
  std::optional<std::string> evidence_ref = {};
};

struct ReportInput {
  std::string task_outcome = {};
  std::vector<ObservationInput> observations = {};
  std::vector<RuntimeProofInput> runtime_proofs = {};
  std::optional<std::string> packet_id = {};
  std::vector<std::string> citations_used = {};
};

// The error names the first value that could not be read.
[[nodiscard]] Result<QueryInput, std::string> read_query_input(const json::Value& arguments);
// Every field may be left out. The error is the record decoder's text, which
// names the record that did not fit ("invalid type: string \"x\", expected
// struct ObservationInput").
[[nodiscard]] Result<ReportInput, std::string> read_report_input(const json::Value& arguments);

struct ToolCitation {
  std::string id = {};
  std::optional<std::string> path = {};
  std::optional<std::string> revision = {};
  std::optional<std::uint32_t> line = {};
  std::optional<std::string> symbol = {};
};

struct QueryOutput {
  std::string status = {};
  std::string phase = {};
  std::string packet = {};
  std::vector<ToolCitation> citations = {};
  std::optional<std::string> packet_id = std::nullopt;
  std::string reason = {};
  std::int64_t index_generation = 0;
  std::int64_t live_state_generation = 0;
};

struct DiscardedItem {
  std::uint64_t index = 0;
  std::string reason = {};
};

struct ReportOutput {
  std::string status = {};
  std::vector<std::string> accepted_observation_ids = {};
  std::vector<DiscardedItem> discarded = {};
  std::vector<std::string> verified_proof_ids = {};
  std::vector<std::string> provisional_proof_ids = {};
};

// "discarded" when nothing was accepted or recorded; otherwise
// "partially_accepted" when something was discarded, else "accepted".
[[nodiscard]] ReportOutput build_report_output(std::vector<std::string> accepted, std::vector<DiscardedItem> discarded,
                                               std::vector<std::string> verified, std::vector<std::string> provisional);

[[nodiscard]] json::Value write_query_output(const QueryOutput& output);
[[nodiscard]] json::Value write_report_output(const ReportOutput& output);

// The MCP tool result around a structured answer: its compact text as the
// one content item, the value itself, and "isError" false.
[[nodiscard]] std::string mcp_tool_result_json(json::Value structured);

}  // namespace qz::project_context
