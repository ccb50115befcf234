#pragma once
// LanguageServerClient: one running language server, shared by the manager,
// the commands using it and its exit watcher task (which sleeps on the
// child's pidfd). The client owns its I/O threads, a writer, a reader and a
// standard-error reader (blocking pipe I/O): they do not keep it alive, and
// its destruction wakes and joins them before anything they use goes, so no
// thread reads a pipe, calls a sink or posts to the runtime after the client's
// owners are done with it.
//
// Requests get ids from 1 (a refused one uses its id up too), wait in a
// table of at most 256, and end answered, failed, timed out (which sends
// "$/cancelRequest") or cancelled. The client closes once (mark_closed):
// every waiting request then fails with "language server transport is
// closed", and unless a stop was requested every session and language it
// serves is told `failed`, with the newest standard-error line.
//
// Lock order: each table below is a blocking leaf held for one operation,
// one at a time; none is held while a message is queued, a completion is
// delivered, a sink is called or anything is awaited.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "agents/process/owned_child.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/one_shot_channel.hpp"
#include "language_services/language_service_error.hpp"
#include "language_services/language_service_events.hpp"
#include "language_services/outgoing_queue.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::language_services {

inline constexpr std::size_t kMaxPendingRequests = 256;
inline constexpr std::size_t kMaxDiagnosticsPerDocument = 2000;
inline constexpr std::size_t kMaxDiagnosticsDocuments = 512;
inline constexpr std::size_t kStderrTailLines = 80;
inline constexpr std::size_t kStderrLineBytes = 4096;

// The waits of a client; tests shorten them.
struct LanguageClientTimings {
  std::chrono::milliseconds initialize{10000};
  std::chrono::milliseconds request{30000};
  std::chrono::milliseconds shutdown{1200};  // the answer to "shutdown", and room for it and for "exit"
  // How long the reader, at the end of the server's output, leaves the exit
  // watcher to report the process's end first.
  std::chrono::milliseconds exit_report_grace{200};
};

struct DocumentEntry {
  std::string language_id;
  std::set<std::string> sessions;
  std::int64_t version = 0;
};

struct StoredDiagnostics {
  std::optional<std::int64_t> version;
  std::string language_id;
  json::Array diagnostics;
  std::optional<std::string> relative_path;
};

// The newest diagnostics of at most 512 documents; the first to arrive is
// the first evicted, however recently it was re-published.
struct DiagnosticsStore {
  std::deque<std::string> order;
  std::unordered_map<std::string, StoredDiagnostics> entries;

  void store(const std::string& uri, StoredDiagnostics diagnostics);
  void erase(const std::string& uri);
};

enum class PendingOutcomeKind : std::uint8_t { kResponse, kErrorReply, kCancelled, kClosed };

struct PendingOutcome {
  PendingOutcomeKind kind = PendingOutcomeKind::kClosed;
  json::Value result = {};  // kResponse
  std::int64_t code = 0;    // kErrorReply
  std::string message = {};
};

using PendingReceiver = std::shared_ptr<sync::OneShotState<PendingOutcome>>;

struct SentRequest {
  std::int64_t id = 0;
  PendingReceiver receiver;
};

// What the start hands over of the server's process.
struct ServerProcess {
  agents::ChildSlot child;
  std::shared_ptr<const agents::PersistedProcessRecord> receipt;
  std::shared_ptr<const agents::ProcessJob> job;
  std::uint32_t pid = 0;
};

class LanguageServerClient : public std::enable_shared_from_this<LanguageServerClient> {
 public:
  LanguageServerClient(std::string server_id, std::filesystem::path root, std::string root_text,
                       LanguageServiceSinks sinks, ServerProcess process, boost::asio::any_io_executor executor,
                       LanguageClientTimings timings);
  LanguageServerClient(const LanguageServerClient&) = delete;
  LanguageServerClient& operator=(const LanguageServerClient&) = delete;
  // Stops the I/O threads (stop_io) before the members they use go.
  ~LanguageServerClient();

  [[nodiscard]] const std::string& server_id() const { return server_id_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] const std::string& root_text() const { return root_text_; }
  [[nodiscard]] const LanguageClientTimings& timings() const { return timings_; }
  [[nodiscard]] bool alive() const { return alive_.load(std::memory_order_acquire); }
  [[nodiscard]] std::uint32_t pid() const { return process_.pid; }

  // Registers the id before the message is queued (so no answer can come
  // first); waits for room until `deadline`. A queue that stayed full means
  // the writer is stuck: the transport is closed and the request timed out.
  boost::asio::awaitable<Result<SentRequest, LanguageServiceError>> send_request(
      std::string method, json::Value params, std::chrono::steady_clock::time_point deadline);
  // The answer, or: kRpc, kCancelled, kTransportClosed, kTimedOut (after
  // "$/cancelRequest" for a request still pending). An answer there when the
  // deadline passes is still returned.
  boost::asio::awaitable<Result<json::Value, LanguageServiceError>> await_response(SentRequest sent,
                                                                                   std::chrono::milliseconds limit);
  // send_request then await_response, one deadline for both.
  boost::asio::awaitable<Result<json::Value, LanguageServiceError>> request(std::string method, json::Value params,
                                                                            std::chrono::milliseconds limit);
  boost::asio::awaitable<Result<void, LanguageServiceError>> send_notification(std::string method, json::Value params,
                                                                               std::chrono::milliseconds limit);
  // Whether the id was still pending; if so its waiter gets kCancelled and
  // "$/cancelRequest" is offered to the queue (dropped when it is full).
  bool cancel_request(std::int64_t id);
  // "shutdown" (1.2 s), "exit", then terminate; once per client, never fails.
  boost::asio::awaitable<void> shutdown();
  // Ends the process tree (the proof of its end on the blocking pool) and
  // closes the client with "language server stopped".
  boost::asio::awaitable<void> terminate();
  // The one-time close; true for the call that closed it.
  bool mark_closed(std::string_view reason);
  // mark_closed, then the process clean-up (unless another path runs it).
  boost::asio::awaitable<void> close_transport(std::string reason);
  // Whether close_transport would still do anything.
  [[nodiscard]] bool needs_close() const { return alive() || !cleanup_claimed_.load(); }
  // Whether a stop or the exit watcher is ending the process; it closes the
  // client with its own reason once the process is gone.
  [[nodiscard]] bool process_ending() const { return cleanup_claimed_.load(); }

  // Handles one message read from the server (on the reader thread): an
  // answer completes its request; a server request is answered; diagnostics
  // are stored and published.
  void dispatch_incoming(json::Value message);

  // The I/O: threads for the three pipes and the exit watcher task. Once
  // per client; fails with the system's error (nothing started, the pipes
  // closed) when the threads' descriptors cannot be set up.
  Result<void, std::string> start_io(fs::UniqueFd stdin_pipe, fs::UniqueFd stdout_pipe, fs::UniqueFd stderr_pipe);
  // Whether the client is stopping its I/O threads (it is being destroyed).
  [[nodiscard]] bool io_stopping() const { return io_stopping_.load(std::memory_order_acquire); }

  // The server's standard input, written by the writer thread and, while
  // its queue is empty, by a sender itself (a short message into a pipe
  // with room for it, never waiting), which saves the writer's wake-up.
  // The lock orders the two; it is held for one write.
  struct InputPipe {
    std::mutex lock;
    int fd = -1;  // -1 once the writer closed it
  };

  void add_session_language(const std::string& session_id, const std::string& language_id);
  // Removes the session from every document; answers the URIs no session holds any more.
  std::vector<std::string> release_session_documents(const std::string& session_id);
  void remove_session(const std::string& session_id);
  [[nodiscard]] std::size_t open_document_count();
  [[nodiscard]] std::optional<std::string> newest_stderr_line();

  sync::Guarded<std::map<std::string, DocumentEntry>> documents;
  sync::Guarded<DiagnosticsStore> diagnostics;
  sync::Guarded<std::map<std::string, std::set<std::string>>> session_languages;
  sync::Guarded<std::deque<std::string>> stderr_tail;

 private:
  void answer_server_request(const json::Value& id, std::string_view method, const json::Value& params);
  // Takes the answer out of `message`.
  void complete_response(json::Object& message);
  void store_diagnostics(const json::Value& params);
  bool claim_cleanup();
  // Writes `message` at once when nothing is queued before it and the pipe
  // has room; false when it must go through the queue.
  bool write_directly(const json::Value& message);
  boost::asio::awaitable<void> run_cleanup();
  boost::asio::awaitable<void> watch_exit();
  // Wakes the I/O threads wherever they wait (for a message to send, room
  // in the server's input, or output from the server) and joins them; a
  // thread stopped so ends without closing the client or posting anything.
  // Run by the destructor on one of the threads themselves (whose reference
  // was the last), it leaves that thread to end on its own: the thread
  // touches nothing of the client after letting go of it.
  void stop_io();

  std::string server_id_;
  std::filesystem::path root_;
  std::string root_text_;
  LanguageServiceSinks sinks_;
  ServerProcess process_;
  boost::asio::any_io_executor executor_;
  LanguageClientTimings timings_;
  OutgoingQueue outgoing_;
  std::shared_ptr<InputPipe> input_ = std::make_shared<InputPipe>();
  std::atomic<std::int64_t> next_request_id_{1};
  sync::Guarded<std::unordered_map<std::int64_t, sync::OneShotSender<PendingOutcome>>> pending_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> cleanup_claimed_{false};
  // An eventfd the I/O threads wait on beside their pipes; stop_io makes it
  // readable for good (it is never drained).
  fs::UniqueFd io_wake_;
  std::atomic<bool> io_stopping_{false};
  std::thread writer_;
  std::thread reader_;
  std::thread stderr_reader_;

 public:
  // Set by the standard-error thread when it has read all there was.
  std::atomic<bool> stderr_drained{false};
};

}  // namespace qz::language_services
