#pragma once
// CancellationToken: a cooperative stop request shared by copies of one token.
//
// Copies share one state. cancel() may be called from any thread, any number
// of times; child tokens are cancelled with their parent (not the other way
// round). Long-running work checks is_cancelled() or awaits cancelled().

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace qz::sync {

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;
  // Completes once the token is cancelled (at once if it already is).
  // Throws operation_aborted when the waiting coroutine is itself cancelled.
  boost::asio::awaitable<void> cancelled() const;
  // A new token that is cancelled when this one is (immediately if it already is).
  [[nodiscard]] CancellationToken child_token() const;

  struct State;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qz::sync
