#pragma once
// One way of putting a confirmation to the person at the machine. The
// confirmer (confirmer.hpp) picks one at start and hands it every request,
// already made safe for display.
//
// answer() completes on the awaiting coroutine's executor; it holds no
// runtime thread while the person decides, and it returns by the request's
// wait at the latest (give or take the time to end a program that hangs).

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "platform/confirm/confirm_request.hpp"

namespace qz::confirm {

class ConfirmAnswerer {
 public:
  virtual ~ConfirmAnswerer() = default;
  virtual boost::asio::awaitable<ConfirmOutcome> answer(ConfirmRequest request) = 0;
  // For the log: "confirm program /usr/local/bin/ok", "zenity", "terminal channel ...".
  [[nodiscard]] virtual std::string describe() const = 0;
};

// Answers every request with kUnavailable: the choice at start found no way
// to ask anybody (`reason` says why, for the log).
class UnavailableAnswerer final : public ConfirmAnswerer {
 public:
  explicit UnavailableAnswerer(std::string reason) : reason_(std::move(reason)) {}
  boost::asio::awaitable<ConfirmOutcome> answer(ConfirmRequest request) override;
  [[nodiscard]] std::string describe() const override { return "nobody (" + reason_ + ")"; }

 private:
  std::string reason_;
};

}  // namespace qz::confirm
