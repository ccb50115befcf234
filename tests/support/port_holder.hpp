#pragma once
// Holds a loopback TCP port, listening, until destroyed. A port that another
// program already holds counts as held: tests that use it only need the
// port taken.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace qz::testing {

class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) : acceptor_(io_) {
    boost::system::error_code error;
    acceptor_.open(boost::asio::ip::tcp::v4(), error);
    if (!error) acceptor_.bind({boost::asio::ip::address_v4::loopback(), port}, error);
    if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    owned_ = !error;
  }
  // Whether this holder listens on the port itself (not another program).
  [[nodiscard]] bool owns() const { return owned_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  bool owned_ = false;
};

}  // namespace qz::testing
