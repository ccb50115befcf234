#include "agents/rpc/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/utf8.hpp"

namespace qz::agents::rpc {

std::optional<std::string> LineReader::finish_line(std::size_t length, std::size_t skip) {
  std::string line = pending_.substr(0, length);
  pending_.erase(0, length + skip);
  scanned_ = 0;
  if (line.ends_with('\r') && skip > 0) line.pop_back();
  if (!is_valid_utf8(line)) {
    ended_ = true;
    end_ = LineEnd::kNotUtf8;
    return std::nullopt;
  }
  return line;
}

std::optional<std::string> LineReader::next() {
  if (ended_) return std::nullopt;
  for (;;) {
    const auto feed = pending_.find('\n', scanned_);
    if (feed != std::string::npos) {
      if (feed > max_line_bytes_) break;
      return finish_line(feed, 1);
    }
    scanned_ = pending_.size();
    if (pending_.size() > max_line_bytes_) break;
    char buffer[kLineReadBuffer];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended_ = true;
      end_ = got == 0 ? LineEnd::kEndOfStream : LineEnd::kReadError;
      if (got < 0 || pending_.empty()) return std::nullopt;
      auto last = finish_line(pending_.size(), 0);
      if (last) {
        ended_ = true;
        end_ = LineEnd::kEndOfStream;
      }
      return last;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  ended_ = true;
  end_ = LineEnd::kTooLong;
  pending_.clear();
  return std::nullopt;
}

}  // namespace qz::agents::rpc
