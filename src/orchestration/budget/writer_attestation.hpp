#pragma once
// A writer's terminal at the moment its branch is merged, built only from
// what the backend recorded: the writer's session is durably closed, its
// terminal attestation says it succeeded, and the provider usage of every
// completed pre-merge review of exactly this merge (same source and target
// commits and target branch) is charged to it. Review counts are read
// strictly: a malformed count fails rather than counting as nothing, which
// would undercharge the writer. The reviews' outputs travel beside the
// agent's. Reads only, on the caller's connection inside its immediate
// transaction; the caller holds the lock.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct WriterAttestationRequest {
  std::string run_id;
  std::string step_id;
  std::string session_id;
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;
  std::int64_t attempt = 0;
};

struct NativeWriterTerminal {
  std::optional<double> cost_usd;  // absent once any part is unknown
  // The attested output itself, or {"agentOutput", "preMergeOutput": [{"gateId", "output"}...]}
  // when completed reviews exist.
  json::Value output;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

Result<NativeWriterTerminal> read_attested_terminal(storage::Connection& connection,
                                                    const WriterAttestationRequest& request);

}  // namespace qz::orchestration
