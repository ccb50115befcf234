#include "agents/rpc/async_line_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz::agents::rpc {

namespace async_line_reader_detail {

// Up to a pipe's default capacity at once.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

}  // namespace async_line_reader_detail

AsyncLineReader::AsyncLineReader(const boost::asio::any_io_executor& executor, fs::UniqueFd fd, LineRules rules)
    : stream_(executor), lines_(rules), chunk_(new char[async_line_reader_detail::kReadChunk]) {
  boost::system::error_code error;
  stream_.assign(fd.get(), error);
  if (error) {
    read_error_ = error.message();
    finish(LineEnd::kReadError);
    return;
  }
  (void)fd.release();  // the stream owns it now
  stream_.non_blocking(true, error);
}

AsyncLineReader::~AsyncLineReader() = default;

void AsyncLineReader::finish(LineEnd why) { last_ = lines_.finish(why); }

boost::asio::awaitable<bool> AsyncLineReader::read() {
  using namespace async_line_reader_detail;
  if (lines_.ended()) co_return false;
  // The stream reads at once what is there and waits only when nothing is;
  // its completion always comes through the loop, so a long run of output
  // lets other tasks run between reads.
  boost::system::error_code error;
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, error);
  const std::size_t got = co_await stream_.async_read_some(boost::asio::buffer(chunk_.get(), kReadChunk), token);
  if (error == boost::asio::error::eof) {
    finish(LineEnd::kEndOfStream);
  } else if (error) {
    read_error_ = error.message();
    finish(LineEnd::kReadError);
  } else {
    lines_.append(std::string_view(chunk_.get(), got));
  }
  co_return true;
}

std::optional<LineView> AsyncLineReader::next_line() {
  if (auto line = lines_.next_line()) return line;
  if (last_) {
    auto line = *last_;
    last_.reset();
    return line;
  }
  return std::nullopt;
}

}  // namespace qz::agents::rpc
