#pragma once
// Work whose commits need not wait for the disk: the connection runs it with
// synchronous=NORMAL and goes back to its own level afterwards. In WAL mode
// a power cut can then lose the last commits, never corrupt the file, and
// the next fully synchronised commit makes them durable. For what can be
// built again (a schema step, an index mirrored from files) or is a stream
// of telemetry; the lock is then held for the work, not for a flush.

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "storage/connection.hpp"

namespace qz::storage {

template <class Work>
auto with_relaxed_sync(Connection& connection, Work&& work) {
  auto level = connection.query_value<std::int64_t>("PRAGMA synchronous");
  const bool relaxed = level.has_value() && connection.execute_batch("PRAGMA synchronous=NORMAL").has_value();
  auto result = std::forward<Work>(work)();
  if (relaxed) (void)connection.execute_batch(fmt::format("PRAGMA synchronous={}", level->value_or(2)));
  return result;
}

}  // namespace qz::storage
