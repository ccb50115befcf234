#pragma once
// Actor sequence numbers: the per-board, per-device counter that orders a
// device's operations, handed out in reserved runs base .. base + count - 1.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::remote {

struct ActorSequenceRun {
  std::int64_t base = 1;
  std::uint64_t next_offset = 0;
  std::uint64_t count = 0;
};

[[nodiscard]] std::string actor_sequence_exhausted_error();

// The run's next number, nothing at its end, or "Task-sync sequence offset is
// invalid." (an offset of 2^63 or more) / "Task-sync actor sequence is
// exhausted." (base + offset beyond int64), which end the enumeration.
Result<std::optional<std::int64_t>, std::string> next_actor_sequence(ActorSequenceRun& run);

// Every number of the run, or the first failure alone.
Result<std::vector<std::int64_t>, std::string> enumerate_actor_sequences(std::int64_t base, std::uint64_t count);

}  // namespace qz::remote
