#pragma once
// The model triage at the end of a scan: the findings new in the run go to
// the changelog summary model ten at a time, and each one the reply names
// becomes 'triaged' with the reply's one-line root cause as its diagnosis.
// Nothing here fails the run; every problem is a run warning.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "monitor/store/monitor_findings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

using TriageFunction = std::function<Result<std::string, std::string>(const std::string& prompt)>;

// From the settings' changelog provider, its API key and model; nothing when
// the provider or its key is empty (then no request is made). Blocking: the
// returned function waits for the model on the calling thread.
[[nodiscard]] std::optional<TriageFunction> build_triage_function();

// The user prompt of one chunk. Titles and samples pass the secret redaction
// first, as log lines can carry tokens.
[[nodiscard]] std::string triage_prompt(const std::vector<monitor::MonitorFindingRow>& chunk);

void triage_new_findings(storage::Database& database, const std::vector<monitor::MonitorFindingRow>& findings,
                         const TriageFunction& triage, std::int64_t updated_at, std::vector<std::string>& warnings);

}  // namespace qz::monitor
