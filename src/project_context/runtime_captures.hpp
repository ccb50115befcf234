#pragma once
// The runtime capture registry: live-state snapshots taken while an agent
// works, for the project-context report tool to check the runtime proofs an
// agent reports. One process-wide queue, oldest entry first, at most 256
// entries (a new entry pushes the oldest out). An entry is found by two key
// texts and a sequence number drawn from one process-wide counter; it is
// pending until its capture task completes it with a record or removes it.
//
// Lock order: a blocking leaf, held for one queue operation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/sync/guarded.hpp"

namespace qz::project_context {

struct RuntimeCaptureKey {
  std::string first;
  std::string second;
  std::uint64_t sequence = 0;
  friend bool operator==(const RuntimeCaptureKey&, const RuntimeCaptureKey&) = default;
};

class RuntimeCaptureRegistry {
 public:
  static constexpr std::size_t kCapacity = 256;

  // The process's one registry.
  static RuntimeCaptureRegistry& shared();

  // A pending entry under the two texts and a fresh sequence number.
  RuntimeCaptureKey register_pending(std::string first, std::string second);
  // Completes the matching pending entry with `record`; nothing when it is gone.
  void complete(const RuntimeCaptureKey& key, json::Value record);
  void drop(const RuntimeCaptureKey& key);

  // None while pending or gone.
  [[nodiscard]] std::optional<json::Value> completed_record(const RuntimeCaptureKey& key);
  [[nodiscard]] bool contains(const RuntimeCaptureKey& key);

 private:
  struct Entry {
    RuntimeCaptureKey key;
    std::optional<json::Value> record;  // none: pending
  };
  struct Queue {
    std::deque<Entry> entries;
    std::uint64_t next_sequence = 1;
  };
  sync::Guarded<Queue> queue_;
};

}  // namespace qz::project_context
