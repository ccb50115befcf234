#pragma once
// The terminal channel: confirmations for a machine without a display. The
// application listens on a Unix socket (confirm_socket.hpp); the person runs
// `quillarbor --confirm` in a terminal, which connects, shows each request
// and sends back the y/N typed there (confirm_helper.hpp). The wire form is
// in confirm_wire.hpp.
//
// One helper at a time: a second connection is told "busy" and closed.
// Requests are shown one at a time, in the order they arrived; each waits
// for a helper and an answer until its wait ends (kUnavailable, and a shown
// request is withdrawn from the helper). A helper that disconnects while
// showing a request ends it with kClosedUnexpectedly; requests not shown yet
// keep waiting for the next helper. A connection whose peer is another user
// is closed at once.
//
// State lives on one strand of the given executor. Destroying the channel
// (or stop()) closes the socket, removes its file and ends waiting requests
// with kUnavailable.

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/confirm/confirm_answerer.hpp"

namespace qz::confirm {

class TerminalChannel final : public ConfirmAnswerer {
 public:
  // Listens on `socket_path`, whose folder must exist and be private. A
  // socket file left there by an earlier run is replaced; any other file is
  // an error ("File exists (os error 17)").
  static Result<std::unique_ptr<TerminalChannel>, IoError> listen(boost::asio::any_io_executor executor,
                                                                  std::filesystem::path socket_path);
  ~TerminalChannel() override;

  boost::asio::awaitable<ConfirmOutcome> answer(ConfirmRequest request) override;
  [[nodiscard]] std::string describe() const override;
  void stop();

  struct Impl;

 private:
  explicit TerminalChannel(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz::confirm
