#pragma once
// A loopback stand-in for the four model-provider APIs and their key
// endpoints on one port. Every request is recorded whole (method, path, the
// header lines in the order they came, the body bytes); what it answers is
// scripted per request: a head and body, an answer streamed in pieces written
// one by one (an event stream cut at arbitrary bytes), or a stall that never
// answers. The fake notes when the client closed each connection, so a test
// can see an abandoned request let go of its socket. form_parts() reads a
// multipart upload (the transcription route) back into its fields.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qz::testing {

struct ProviderRequest {
  std::string method;
  std::string path;
  std::vector<std::string> header_lines;  // "Name: value", as sent
  std::string body;

  // The value of the first header of that name (ASCII case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& line : header_lines) {
      const auto colon = line.find(':');
      if (colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        same = same &&
               std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (!same) continue;
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    return std::nullopt;
  }
  // The header names in order, as sent.
  [[nodiscard]] std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& line : header_lines) names.push_back(line.substr(0, line.find(':')));
    return names;
  }
};

struct ProviderAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers = {"Content-Type: application/json"};
  std::string body;
  // Written one write at a time after the head, without a length (the
  // connection's end ends the body), instead of `body`.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause_between_pieces{0};
  // Send nothing at all: the answer never comes.
  bool stall = false;
  // After the pieces, keep the connection open until the client ends it.
  bool hold_open = false;

  static ProviderAnswer json(int status, std::string body, std::string reason = "X") {
    ProviderAnswer answer;
    answer.status = status;
    answer.reason = std::move(reason);
    answer.body = std::move(body);
    return answer;
  }
  static ProviderAnswer stalled() {
    ProviderAnswer answer;
    answer.stall = true;
    return answer;
  }
  static ProviderAnswer streamed(std::vector<std::string> pieces, bool hold_open = false) {
    ProviderAnswer answer;
    answer.headers = {"Content-Type: text/event-stream"};
    answer.pieces = std::move(pieces);
    answer.hold_open = hold_open;
    return answer;
  }
};

// The bytes of a streamed answer in each provider's event framing: OpenAI
// and OpenRouter send "data: {json}" events ended by "data: [DONE]",
// Anthropic names each event ("event: content_block_delta"), Gemini's
// server-sent events end in CR LF pairs. `texts` are the deltas, in order.
enum class StreamFraming { kOpenAi, kOpenRouter, kAnthropic, kGemini };

inline std::string framed_events(StreamFraming framing, const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    switch (framing) {
      case StreamFraming::kOpenAi:
      case StreamFraming::kOpenRouter:
        out += R"(data: {"choices":[{"delta":{"content":")" + text + "\"}}]}\n\n";
        break;
      case StreamFraming::kAnthropic:
        out += "event: content_block_delta\n";
        out += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text +
               "\"}}\n\n";
        break;
      case StreamFraming::kGemini:
        out += R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text + "\"}]}}]}\r\n\r\n";
        break;
    }
  }
  if (framing == StreamFraming::kOpenAi || framing == StreamFraming::kOpenRouter) {
    out += framing == StreamFraming::kOpenRouter ? ": OPENROUTER PROCESSING\n\ndata: [DONE]\n\n" : "data: [DONE]\n\n";
  } else if (framing == StreamFraming::kAnthropic) {
    out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  }
  return out;
}

// `bytes` cut before each offset of `cuts` (ascending), every piece written
// on its own.
inline std::vector<std::string> cut_at(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    if (cut <= from || cut >= bytes.size()) continue;
    pieces.push_back(bytes.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(bytes.substr(from));
  return pieces;
}

// One part of a multipart/form-data request (the transcription upload), as
// the fake read it back from the body.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string bytes;
  friend bool operator==(const FormPart&, const FormPart&) = default;
};

// The parts of a multipart request in body order: the boundary comes from
// its Content-Type header. Empty when the request is not a form.
inline std::vector<FormPart> form_parts(const ProviderRequest& request) {
  std::vector<FormPart> parts;
  const auto type = request.header("Content-Type");
  constexpr std::string_view kBoundary = "multipart/form-data; boundary=";
  if (!type || !type->starts_with(kBoundary)) return parts;
  const std::string delimiter = "--" + type->substr(kBoundary.size());
  const std::string& body = request.body;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0) break;
    at += 2;  // CR LF
    const std::size_t head_end = body.find("\r\n\r\n", at);
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    FormPart part;
    const std::string head = body.substr(at, head_end - at);
    const auto quoted_after = [&](std::string_view key) -> std::optional<std::string> {
      const std::size_t start = head.find(std::string(key) + "=\"");
      if (start == std::string::npos) return std::nullopt;
      const std::size_t value = start + key.size() + 2;
      return head.substr(value, head.find('"', value) - value);
    };
    part.name = quoted_after("; name").value_or("");
    part.file_name = quoted_after("; filename");
    if (const std::size_t type_at = head.find("Content-Type: "); type_at != std::string::npos) {
      const std::size_t value = type_at + 14;
      part.content_type = head.substr(value, head.find("\r\n", value) - value);
    }
    part.bytes = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    at = next + 2;
  }
  return parts;
}

class FakeProvider {
 public:
  using Script = std::function<ProviderAnswer(const ProviderRequest&)>;

  explicit FakeProvider(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fake that cannot listen leaves nothing to test against.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Every request gets the same answer.
  explicit FakeProvider(ProviderAnswer answer) : FakeProvider([answer](const ProviderRequest&) { return answer; }) {}

  ~FakeProvider() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int connection : open_) ::shutdown(connection, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (const int connection : open_) ::close(connection);
    ::close(listener_);
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }
  [[nodiscard]] std::vector<ProviderRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] ProviderRequest last_request() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? ProviderRequest{} : requests_.back();
  }
  // Waits until the client has closed `count` connections; the time of the
  // last of them, or none after `limit`.
  std::optional<std::chrono::steady_clock::time_point> wait_for_closed(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return static_cast<int>(closed_at_.size()) >= count; })) {
      return std::nullopt;
    }
    return closed_at_[static_cast<std::size_t>(count) - 1];
  }
  // Waits until `count` requests have arrived.
  bool wait_for_requests(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return static_cast<int>(requests_.size()) >= count; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      const int one = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      std::lock_guard lock(mutex_);
      open_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  static bool write_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int connection) {
    std::string data;
    char buffer[16384];
    while (data.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) return finish(connection);
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const auto head_end = data.find("\r\n\r\n");
    ProviderRequest request;
    std::string head = data.substr(0, head_end);
    request.body = data.substr(head_end + 4);
    std::size_t line_start = head.find("\r\n");
    const std::string request_line = head.substr(0, line_start);
    request.method = request_line.substr(0, request_line.find(' '));
    const auto path_start = request_line.find(' ') + 1;
    request.path = request_line.substr(path_start, request_line.rfind(' ') - path_start);
    while (line_start != std::string::npos) {
      const std::size_t next = head.find("\r\n", line_start + 2);
      request.header_lines.push_back(
          head.substr(line_start + 2, next == std::string::npos ? next : next - line_start - 2));
      line_start = next;
    }
    if (auto length = request.header("Content-Length")) {
      const std::size_t wanted = std::stoul(*length);
      while (request.body.size() < wanted) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    const ProviderAnswer answer = script_(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();
    if (answer.stall) return wait_for_client_close(connection);
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& header : answer.headers) reply += header + "\r\n";
    reply += "Connection: close\r\n";
    if (answer.pieces.empty()) reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    reply += "\r\n";
    if (answer.pieces.empty()) {
      reply += answer.body;
      write_all(connection, reply);
      return finish(connection);
    }
    if (!write_all(connection, reply)) return finish(connection);
    for (const auto& piece : answer.pieces) {
      if (answer.pause_between_pieces.count() > 0) std::this_thread::sleep_for(answer.pause_between_pieces);
      if (!write_all(connection, piece)) return finish(connection);
    }
    if (answer.hold_open) return wait_for_client_close(connection);
    finish(connection);
  }

  void wait_for_client_close(int connection) {
    char buffer[1024];
    while (::read(connection, buffer, sizeof buffer) > 0) {
    }
    finish(connection);
  }

  void finish(int connection) {
    ::shutdown(connection, SHUT_WR);
    // The client's end of the exchange: its close (or ours, for a reply
    // written whole) reads as the end of the stream.
    char buffer[1024];
    while (::read(connection, buffer, sizeof buffer) > 0) {
    }
    {
      std::lock_guard lock(mutex_);
      closed_at_.push_back(std::chrono::steady_clock::now());
    }
    changed_.notify_all();
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProviderRequest> requests_;
  std::vector<int> open_;
  std::vector<std::chrono::steady_clock::time_point> closed_at_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qz::testing
