#pragma once
// The last check before a command gate starts its process: the run and
// attempt may run a gate now, the binding to the frozen plan still holds,
// and the named tool approval is approved for this very request, field by
// field and by request digest. The approval's one-time grant is then spent
// by reserving a durable command execution under that digest, so one
// approval can never start a second process. A repeated request is refused
// while the first execution is unfinished or failed, and answered with the
// stored result once it completed. Paths are compared as the bytes of their
// real path, with no case or separator folding.

#include <cstdint>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/command_gate_result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct CommandGateRequest {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string binding_key;
  std::string snapshot_sha;
  std::string approval_id;
  std::string cwd;
  std::string command;
  std::uint64_t timeout_ms = 0;
  std::string execution_id;
};

// The JSON text an earlier execution of the same request stored as its
// result; the caller reads the result record out of it.
struct StoredCommandGateResult {
  std::string json_text;
};

// The digest the new execution was reserved under, or the stored result.
using CommandGateAuthorization = std::variant<std::string, StoredCommandGateResult>;

Result<CommandGateAuthorization> authorize_command_gate(storage::Database& database, const CommandGateRequest& request,
                                                        const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
