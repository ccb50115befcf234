#pragma once
// A blocking HTTP/1.1 client for tests that drive the shell bridge (or any
// loopback server) over real sockets. Every read gives up after a few seconds
// so that a missing answer fails the test instead of hanging it.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::testing {

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool closed = false;                         // the server ended the connection instead of answering

  [[nodiscard]] std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class TestHttpConnection {
 public:
  explicit TestHttpConnection(std::uint16_t port, int read_timeout_seconds = 10) : port_(port), socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    timeval timeout{read_timeout_seconds, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }

  [[nodiscard]] std::string default_host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends one request and reads its answer. `headers` may override Host.
  HttpReply request(boost::beast::http::verb method, std::string_view target, std::string body = {},
                    const std::map<std::string, std::string>& headers = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, default_host());
    for (const auto& [name, value] : headers) req.set(name, value);
    if (!body.empty() || method == http::verb::post) {
      req.body() = std::move(body);
      req.prepare_payload();
    }
    boost::beast::error_code error;
    http::write(socket_, req, error);
    return read_reply();
  }

  HttpReply read_reply() {
    namespace http = boost::beast::http;
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    boost::beast::error_code error;
    // A blocking read with a receive time-out is not restarted after a
    // signal, even one whose handler asks for restarts: read on.
    do {
      error = {};
      http::read(socket_, buffer_, parser, error);
    } while (error == boost::asio::error::interrupted);
    if (error) {
      reply.closed = true;
      reply.body = error.message();  // shown by a failing status check
      return reply;
    }
    auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    reply.body = res.body();
    for (const auto& field : res) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value());
    }
    return reply;
  }

  // Writes raw bytes (for malformed or partial requests).
  void send_raw(std::string_view bytes) {
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(bytes), error);
  }

  // True once the server has closed the connection (reads end of stream).
  bool wait_closed() {
    char byte;
    boost::system::error_code error;
    for (;;) {
      socket_.read_some(boost::asio::buffer(&byte, 1), error);
      if (error) return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    }
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  std::uint16_t port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// The chunk size lines no server may read as a length: not hexadecimal, and
// a length past 64 bits.
inline constexpr std::string_view kBadChunkSizeLines[] = {"zz", "FFFFFFFFFFFFFFFFFF"};

// Sends `head` (a request line and header lines, each ending in CRLF, without
// Transfer-Encoding) with a chunked body whose first size line is
// `size_line`. Returns the answer, and whether the server then ended the
// connection.
inline std::pair<HttpReply, bool> send_chunk_size_line(std::uint16_t port, std::string_view head,
                                                       std::string_view size_line) {
  TestHttpConnection connection(port, 5);
  connection.send_raw(std::string(head) + "Transfer-Encoding: chunked\r\n\r\n" + std::string(size_line) +
                      "\r\n{}\r\n0\r\n\r\n");
  HttpReply reply = connection.read_reply();
  const bool closed = !reply.closed && connection.wait_closed();
  return {std::move(reply), closed};
}

// An open `GET /events` stream: the response head is read on construction,
// then next_frame() returns one event block at a time ("data: …" without the
// blank line), skipping comment lines.
class TestEventStream {
 public:
  TestEventStream(std::uint16_t port, const std::string& token, const std::string& window)
      : connection_(port) {
    std::string request = "GET /events?window=" + window +
                          " HTTP/1.1\r\nHost: " + connection_.default_host() +
                          "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    connection_.send_raw(request);
    head_ = read_block();
  }

  // The status line and headers.
  [[nodiscard]] const std::string& head() const { return head_; }

  // The next event's data line, or nullopt when the stream ended or went
  // quiet for the read time-out.
  std::optional<std::string> next_frame() {
    for (;;) {
      std::string block = read_block();
      if (block.empty()) return std::nullopt;
      if (block.starts_with(":")) continue;  // comments: connected, keep-alive
      return block;
    }
  }

 private:
  // Reads up to the next blank line ("\r\n\r\n" in the head, "\n\n" after it).
  std::string read_block() {
    boost::system::error_code error;
    const char* delimiter = head_.empty() ? "\r\n\r\n" : "\n\n";
    std::size_t n = 0;
    do {  // not restarted after a signal: see read_reply
      error = {};
      n = boost::asio::read_until(connection_.socket(), stream_buffer_, delimiter, error);
    } while (error == boost::asio::error::interrupted);
    if (error) return {};
    std::string block(static_cast<std::size_t>(n), '\0');
    std::istream in(&stream_buffer_);
    in.read(block.data(), static_cast<std::streamsize>(n));
    block.resize(block.size() - std::string_view(delimiter).size());
    return block;
  }

  TestHttpConnection connection_;
  boost::asio::streambuf stream_buffer_;
  std::string head_;
};

}  // namespace qz::testing
