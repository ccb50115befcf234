/*
 * Drains one pipe into a bounded string. The loop keeps reading after the cap is reached and stops
 * at end of file or at an error; the marker is put in once, after the loop.
 */
#include "orchestration/gates/gate_output_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace qz::orchestration {

namespace gate_output_reader_detail {

IoError io_error_of(const boost::system::error_code& error) {
  // System-category codes are errno values; codes of other categories carry unrelated numbers, so
  // their message is kept instead.
  if (error.category() == boost::system::system_category()) return IoError::from_errno(error.value());
  return IoError::custom(error.message());
}

}  // namespace gate_output_reader_detail

boost::asio::awaitable<Result<std::string, IoError>> read_gate_output_capped(fs::UniqueFd pipe) {
  using gate_output_reader_detail::io_error_of;
  boost::asio::posix::stream_descriptor stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  stream.assign(pipe.get(), error);
  if (error) co_return fail(io_error_of(error));
  (void)pipe.release();  // the stream owns it now

  std::string kept;
  bool truncated = false;
  std::array<char, kGateOutputReadChunk> chunk{};
  for (;;) {
    const std::size_t got =
        co_await stream.async_read_some(boost::asio::buffer(chunk), boost::asio::redirect_error(boost::asio::use_awaitable, error));
    // Asio reports the end of the pipe as an error code, so it must be tested before the general
    // error check.
    if (error == boost::asio::error::eof) break;
    if (error) co_return fail(io_error_of(error));
    // With 2,097,000 bytes kept, room is 152: a read of 200 bytes appends 152 and sets
    // `truncated`, while a read of exactly 152 fills the cap without marking a cut.
    const std::size_t room = kGateOutputCap - std::min(kGateOutputCap, kept.size());
    kept.append(chunk.data(), std::min(room, got));
    if (got > room) truncated = true;
  }
  if (truncated) {
    // Cuts back to 2,097,103 bytes so that the 49-byte marker ends exactly at the cap.
    kept.resize(kGateOutputCap - kGateOutputTruncationMarker.size());
    kept.append(kGateOutputTruncationMarker);
  }
  co_return kept;
}

}  // namespace qz::orchestration
