/*
 * Lets a person at a terminal answer the confirmations of a running instance over its Unix socket.
 * The main loop takes buffered channel notices first, then a typed line if a question is showing,
 * and blocks in poll when neither is there. A request becomes the shown question, the next input
 * line answers it, and a withdrawal clears it. The exit code is 1 when the helper could not
 * connect, met an unreadable notice or found another helper serving, and 0 when the input or the
 * channel ended later.
 */
#include "platform/confirm/confirm_helper.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/io_error.hpp"
#include "core/write_all.hpp"
#include "platform/confirm/confirm_wire.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::confirm {
namespace confirm_helper_detail {

// Lines read from one descriptor, kept across reads.
class LineReader {
 public:
  // The descriptor is borrowed: the reader never closes it, so its owner must outlive the reader.
  explicit LineReader(int fd) : fd_(fd) {}
  [[nodiscard]] int fd() const { return fd_; }
  // A whole line already buffered, without its line feed.
  std::optional<std::string> take_line() {
    // One read can bring several lines or part of one: from "a\nb" this returns "a" and keeps "b"
    // until its line feed arrives.
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }
  void discard() { buffer_.clear(); }
  // Reads what is there; false at the end of the stream or on an error.
  bool fill() {
    char chunk[4096];
    ssize_t got = 0;
    do {
      got = ::read(fd_, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
};

// Output is best effort; a failed write does not stop the helper.
void say(int out_fd, std::string_view text) { (void)write_all(out_fd, text); }

std::string ask_text(const ConfirmRequest& request) {
  return fmt::format("\n== {} ({}) ==\n{}\n\n{} [y/N] (N: {}) ", request.title, level_name(request.level),
                     request.message, request.confirm_label, request.cancel_label);
}

// Anything but y or yes declines, including an empty line: " YES\r" is a yes, "yeah" is not.
bool is_yes(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line == "y" || line == "yes";
}

std::optional<fs::UniqueFd> connect_channel(const std::filesystem::path& socket_path, int out_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // The comparison is >= because the terminating null must fit too; with Linux's 108-byte field
  // the longest path is 107 bytes.
  if (path.size() >= sizeof address.sun_path) {
    say(out_fd, fmt::format("The confirmation channel path is too long: {}\n", path));
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    say(out_fd, fmt::format("No running Quillarbor answers at {}: {}\n", path, IoError::from_errno(errno).display()));
    return std::nullopt;
  }
  return socket;
}

enum class Waited : std::uint8_t { kInput, kChannel, kInputEnded, kChannelEnded };

// Waits until a line is there from the channel or, when `with_input`, from the input.
Waited wait_for_line(LineReader& channel, LineReader* input) {
  while (true) {
    // poll ignores an entry with a negative descriptor, so without a question the input is neither
    // read nor noticed when it ends.
    pollfd fds[2] = {{channel.fd(), POLLIN, 0}, {input != nullptr ? input->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Waited::kChannelEnded;
    }
    // Any event counts, hang-ups and errors included, since the read in fill() then reports the
    // end. The channel goes first so that a withdrawal is seen before a line typed at the same
    // moment.
    if (fds[0].revents != 0) return channel.fill() ? Waited::kChannel : Waited::kChannelEnded;
    if (fds[1].revents != 0) return input->fill() ? Waited::kInput : Waited::kInputEnded;
  }
}

}  // namespace confirm_helper_detail

int run_confirm_helper(const std::filesystem::path& socket_path, int in_fd, int out_fd) {
  using namespace confirm_helper_detail;
  auto socket = connect_channel(socket_path, out_fd);
  if (!socket) return 1;
  say(out_fd, "Answering Quillarbor's confirmations here; stop with Ctrl-C.\n");
  LineReader channel(socket->get());
  LineReader input(in_fd);
  std::optional<ChannelNotice> shown;
  while (true) {
    // Buffered notices must be used up before waiting, because poll knows nothing of lines that
    // were already read.
    if (auto line = channel.take_line()) {
      auto notice = decode_channel_notice(*line);
      if (!notice.has_value()) {
        say(out_fd, "Unreadable message from Quillarbor: " + notice.error() + "\n");
        return 1;
      }
      if (notice->kind == ChannelNotice::Kind::kBusy) {
        say(out_fd, "Another `quillarbor --confirm` is already answering confirmations.\n");
        return 1;
      }
      if (notice->kind == ChannelNotice::Kind::kWithdrawn) {
        // A withdrawal for some other id, such as a question already answered, is ignored.
        if (shown && shown->id == notice->id) {
          say(out_fd, "\n(The request was withdrawn: nobody waits for this answer any more.)\n");
          shown.reset();
        }
        continue;
      }
      // A newer request replaces the shown one, which then gets no answer from here.
      shown = std::move(*notice);
      // Whatever was typed before the question was asked is no answer to it.
      input.discard();
      // discard() drops what this process has read; lines still queued in the terminal driver need
      // the flush, which works on terminals only.
      if (::isatty(in_fd) == 1) ::tcflush(in_fd, TCIFLUSH);
      say(out_fd, ask_text(shown->request));
      continue;
    }
    if (shown) {
      if (auto answer_line = input.take_line()) {
        const bool confirmed = is_yes(*answer_line);
        const std::string answer = encode_channel_answer({shown->id, confirmed});
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a fatal SIGPIPE. A
        // short send is treated as a closed channel too.
        if (::send(socket->get(), answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
          say(out_fd, "Quillarbor closed the confirmation channel.\n");
          return 0;
        }
        say(out_fd, confirmed ? "Confirmed.\n" : "Declined.\n");
        shown.reset();
        continue;
      }
    }
    switch (wait_for_line(channel, shown ? &input : nullptr)) {
      case Waited::kInput:
      case Waited::kChannel:
        break;
      // A last line without a line feed is not taken as an answer.
      case Waited::kInputEnded:
        say(out_fd, "\nInput ended; no longer answering confirmations.\n");
        return 0;
      case Waited::kChannelEnded:
        say(out_fd, "Quillarbor closed the confirmation channel.\n");
        return 0;
    }
  }
}

}  // namespace qz::confirm
