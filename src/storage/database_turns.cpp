#include "storage/database_turns.hpp"

namespace qz::storage {

DatabaseTurns::Turn DatabaseTurns::wait_turn() {
  const std::uint32_t ticket = next_ticket_.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t now = serving_.load(std::memory_order_acquire);
    if (now == ticket) return Turn(*this);
    serving_.wait(now, std::memory_order_acquire);
  }
}

std::optional<DatabaseTurns::Turn> DatabaseTurns::take_turn_if_free() {
  // Free when the next ticket is the one being served; taking that ticket
  // fails if anyone took one since.
  std::uint32_t serving = serving_.load(std::memory_order_acquire);
  if (!next_ticket_.compare_exchange_strong(serving, serving + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return std::optional<Turn>(std::in_place, *this);
}

void DatabaseTurns::pass() {
  serving_.fetch_add(1, std::memory_order_release);
  serving_.notify_all();
}

}  // namespace qz::storage
