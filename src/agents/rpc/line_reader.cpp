#include "agents/rpc/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/utf8.hpp"

namespace qz::agents::rpc {

void LineBuffer::append(std::string_view bytes) {
  if (ended_) return;
  if (start_ > 0) {
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  pending_.append(bytes);
}

void LineBuffer::end_with(LineEnd why) {
  ended_ = true;
  end_ = why;
  pending_.clear();
  start_ = 0;
  scanned_ = 0;
}

std::optional<std::string_view> LineBuffer::take_line(std::size_t feed, std::size_t skip) {
  std::size_t length = feed - start_;
  if (skip > 0 && length > 0 && pending_[feed - 1] == '\r') --length;
  const std::string_view line(pending_.data() + start_, length);
  start_ = feed + skip;
  scanned_ = start_;
  if (!is_valid_utf8(line)) {
    end_with(LineEnd::kNotUtf8);
    return std::nullopt;
  }
  return line;
}

std::optional<std::string_view> LineBuffer::next_line() {
  if (ended_) return std::nullopt;
  const auto feed = pending_.find('\n', scanned_);
  if (feed == std::string::npos) {
    scanned_ = pending_.size();
    if (pending_.size() - start_ > max_line_bytes_) end_with(LineEnd::kTooLong);
    return std::nullopt;
  }
  if (feed - start_ > max_line_bytes_) {
    end_with(LineEnd::kTooLong);
    return std::nullopt;
  }
  return take_line(feed, 1);
}

std::optional<std::string_view> LineBuffer::finish(LineEnd why) {
  if (ended_) return std::nullopt;
  if (why != LineEnd::kEndOfStream || start_ == pending_.size()) {
    end_with(why);
    return std::nullopt;
  }
  auto last = take_line(pending_.size(), 0);
  // Ended without dropping the bytes: the last line still points at them.
  if (last) {
    ended_ = true;
    end_ = LineEnd::kEndOfStream;
  }
  return last;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    if (auto line = buffer_.next_line()) return std::string(*line);
    if (buffer_.ended()) return std::nullopt;
    char chunk[kLineReadBuffer];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      auto last = buffer_.finish(got == 0 ? LineEnd::kEndOfStream : LineEnd::kReadError);
      if (!last) return std::nullopt;
      return std::string(*last);
    }
    buffer_.append(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
}

}  // namespace qz::agents::rpc
