#pragma once
// CliSessionIds: session id -> the agent CLI's own conversation id for that
// session. Held by AppState.
//
// Lock order: a blocking leaf, held for one map operation.

#include <string>
#include <unordered_map>

#include "core/sync/guarded.hpp"

namespace qz::agents {

class CliSessionIds {
 public:
  using Table = std::unordered_map<std::string, std::string>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
