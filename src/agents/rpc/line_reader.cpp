#include "agents/rpc/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/utf8.hpp"

namespace qz::agents::rpc {

namespace line_reader_detail {

// Past this a buffer that a long line grew is given back once it is mostly
// empty again, so one long line does not keep its memory for the stream's life.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
// The most that one append adds: the readers read at most a pipe's capacity.
constexpr std::size_t kLargestRead = std::size_t{64} << 10;

}  // namespace line_reader_detail

std::string line_limit_text(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MiB", limit / kMiB);
  return fmt::format("{} bytes", limit);
}

void LineBuffer::compact() {
  if (start_ > 0) {
    pending_.erase(0, start_);
    scanned_ -= start_;
    head_end_ = head_end_ > start_ ? head_end_ - start_ : 0;
    start_ = 0;
  }
  if (pending_.capacity() > line_reader_detail::kKeptCapacity && pending_.size() * 4 < pending_.capacity()) {
    pending_.shrink_to_fit();
  }
}

void LineBuffer::append(std::string_view bytes) {
  if (ended_) return;
  compact();
  if (dropping_) {
    const auto feed = bytes.find('\n');
    if (feed == std::string_view::npos) return;
    dropping_ = false;
    bytes.remove_prefix(feed + 1);
    if (rules_.long_lines == LongLines::kKeepHead) {
      head_finished_ = true;
      head_end_ = pending_.size();
    }
  }
  const std::size_t needed = pending_.size() + bytes.size();
  if (needed > pending_.capacity()) {
    // Grown as a string grows, but not past a line at the limit and a read:
    // the rest of a longer line is never added.
    const std::size_t roof = std::max(needed, rules_.max_line_bytes + line_reader_detail::kLargestRead);
    // Into a new string: reserve() on this one could double past the roof.
    std::string grown;
    grown.reserve(std::min(std::max(needed, pending_.capacity() * 2), roof));
    grown.append(pending_);
    pending_.swap(grown);
  }
  pending_.append(bytes);
}

void LineBuffer::end_with(LineEnd why) {
  ended_ = true;
  end_ = why;
  std::string().swap(pending_);
  start_ = 0;
  scanned_ = 0;
  dropping_ = false;
  head_finished_ = false;
}

std::optional<LineView> LineBuffer::checked(std::string_view text, bool too_long) {
  if (rules_.end_at_malformed_utf8 && !is_valid_utf8(text)) {
    end_with(LineEnd::kNotUtf8);
    return std::nullopt;
  }
  return LineView{text, too_long};
}

// The line from start_ has passed the limit; `feed` is its line feed, or npos
// when it has not arrived yet.
std::optional<LineView> LineBuffer::past_the_limit(std::size_t feed) {
  const std::string_view line(pending_.data() + start_, (feed == std::string::npos ? pending_.size() : feed) - start_);
  if (rules_.long_lines == LongLines::kSkip) {
    if (feed == std::string::npos) {
      dropping_ = true;
      std::string().swap(pending_);
      start_ = 0;
      scanned_ = 0;
    } else {
      start_ = feed + 1;
      scanned_ = start_;
    }
    return LineView{{}, true};
  }
  const std::string_view head = utf8_prefix(line, rules_.max_line_bytes);
  if (feed != std::string::npos) {
    start_ = feed + 1;
    scanned_ = start_;
    return checked(head, true);
  }
  // Only the head stays; the line is given once its line feed comes.
  pending_.resize(start_ + head.size());
  scanned_ = pending_.size();
  dropping_ = true;
  return std::nullopt;
}

std::optional<LineView> LineBuffer::next_line() {
  if (ended_) return std::nullopt;
  if (head_finished_) {
    head_finished_ = false;
    const std::string_view head(pending_.data() + start_, head_end_ - start_);
    start_ = head_end_;
    return checked(head, true);
  }
  if (dropping_) return std::nullopt;
  const auto feed = pending_.find('\n', scanned_);
  if (feed == std::string::npos) {
    scanned_ = pending_.size();
    if (scanned_ - start_ > rules_.max_line_bytes) return past_the_limit(feed);
    return std::nullopt;
  }
  if (feed - start_ > rules_.max_line_bytes) return past_the_limit(feed);
  std::size_t length = feed - start_;
  if (length > 0 && pending_[feed - 1] == '\r') --length;
  const std::string_view line(pending_.data() + start_, length);
  start_ = feed + 1;
  scanned_ = start_;
  return checked(line, false);
}

std::optional<LineView> LineBuffer::finish(LineEnd why) {
  if (ended_) return std::nullopt;
  const bool kept_head = dropping_ && rules_.long_lines == LongLines::kKeepHead;
  if (why != LineEnd::kEndOfStream || start_ == pending_.size() || (dropping_ && !kept_head)) {
    end_with(why);
    return std::nullopt;
  }
  const std::string_view last(pending_.data() + start_, pending_.size() - start_);
  start_ = pending_.size();
  auto line = checked(last, kept_head);
  // Ended without dropping the bytes: the last line still points at them.
  if (line) {
    ended_ = true;
    end_ = LineEnd::kEndOfStream;
  }
  return line;
}

std::optional<LineView> LineReader::next_view() {
  for (;;) {
    if (auto line = buffer_.next_line()) return line;
    if (buffer_.ended()) return std::nullopt;
    char chunk[kLineReadBuffer];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      read_error_ = errno;
      return buffer_.finish(LineEnd::kReadError);
    }
    if (got == 0) return buffer_.finish(LineEnd::kEndOfStream);
    buffer_.append(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
}

std::optional<Line> LineReader::next() {
  auto line = next_view();
  if (!line) return std::nullopt;
  return Line{std::string(line->text), line->too_long};
}

}  // namespace qz::agents::rpc
