#pragma once
// DatabaseTurns: the order in which operations get the main database's lock,
// first come, first served.
//
// A plain mutex lets the thread that has just released it take it straight
// back before a woken waiter runs, so a long series of short operations (a
// reindex's transactions, one after the other) would keep every other user
// out for the whole series, however short each of its holds. With turns,
// whoever asked first goes next: a waiter gets in after the operation in
// progress.
//
// Lock order: part of the database lock (taken just before it, given back
// just after it); nothing else is taken in between.

#include <atomic>
#include <cstdint>
#include <optional>

namespace qz::storage {

class DatabaseTurns {
 public:
  // The caller's turn, from when it has come until it is destroyed.
  class Turn {
   public:
    explicit Turn(DatabaseTurns& turns) : turns_(&turns) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { turns_->pass(); }

   private:
    DatabaseTurns* turns_;
  };

  // Waits (blocking) until every caller that asked earlier has passed.
  [[nodiscard]] Turn wait_turn();
  // The turn at once when nobody holds or waits for one; nothing otherwise,
  // and no ticket taken.
  [[nodiscard]] std::optional<Turn> take_turn_if_free();

 private:
  void pass();

  // Tickets wrap around; only equality is ever compared. 32 bits, so that
  // waiting is a plain futex wait on the counter itself.
  std::atomic<std::uint32_t> next_ticket_{0};
  std::atomic<std::uint32_t> serving_{0};
};

}  // namespace qz::storage
