#pragma once
// A confirmation answerer that gives the same outcome every time and keeps
// the messages it was asked, for tests of code that must ask first.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "platform/confirm/confirm_answerer.hpp"
#include "platform/confirm/confirm_request.hpp"

namespace qz::testing {

class FixedConfirmAnswer final : public confirm::ConfirmAnswerer {
 public:
  explicit FixedConfirmAnswer(confirm::ConfirmOutcome outcome) : outcome_(outcome) {}
  boost::asio::awaitable<confirm::ConfirmOutcome> answer(confirm::ConfirmRequest request) override {
    asked.push_back(request.message);
    co_return outcome_;
  }
  [[nodiscard]] std::string describe() const override { return "fixed"; }
  std::vector<std::string> asked;

 private:
  confirm::ConfirmOutcome outcome_;
};

}  // namespace qz::testing
