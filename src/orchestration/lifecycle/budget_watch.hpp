#pragma once
// What wakes the duration-budget watchdog, and whether its tick is armed.
//
// The watchdog ticks only while a run whose duration budget it must enforce
// is live; with none it sleeps on this signal and arms no timer. Every path
// that moves a run into a status the watchdog scans (running, recovering)
// calls wake() after the change is committed. The watchdog reads epoch()
// before its scan and sleeps with wait_past(epoch), so a wake given while
// it scans, or between the scan and the sleep, ends the sleep at once and
// the next scan sees the committed change.
//
// Callable from any thread. Lock order: a leaf.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>

#include "core/sync/notify.hpp"

namespace qz::orchestration {

class BudgetWatch {
 public:
  void wake() { wakes_.advance(); }
  [[nodiscard]] std::uint64_t epoch() const { return wakes_.epoch(); }
  // Completes once a wake() moved the epoch past `seen` (at once if one did).
  boost::asio::awaitable<void> wait_past(std::uint64_t seen) { return wakes_.wait_past(seen); }

  // Whether the watchdog's tick timer is armed: true from the round that
  // found a run under watch until a round finds none.
  [[nodiscard]] bool armed() const { return armed_.load(std::memory_order_acquire); }
  // The rounds the watchdog has finished, so a caller can wait for the next.
  [[nodiscard]] std::uint64_t rounds() const { return rounds_.load(std::memory_order_acquire); }
  void round_done(bool armed) {
    armed_.store(armed, std::memory_order_release);
    rounds_.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  sync::EventCount wakes_;
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> rounds_{0};
};

}  // namespace qz::orchestration
