#pragma once
// The tool-approval hook server: a loopback HTTP server (platform/loopback)
// on 127.0.0.1 and a system-chosen port, on its own loop thread.
//
//   POST /tool-approval        Claude Code hook: HookInput -> hook reply JSON
//   POST /grok-tool-approval   Grok hook: the same, Grok names and reply form
//   POST|OPTIONS /screenshot, /open, /close, /console-to-chat
//                              the preview window's callbacks (CORS for pages
//                              served from this machine only, and the
//                              window's bearer token)
//
// Every route takes exactly its methods (404 for another path, 405 for
// another method). Before any handler: a Host of 127.0.0.1:<port> or
// localhost:<port> (403); a hook call carrying Origin is refused (403): hooks
// are scripts, never pages; bodies must be JSON (415), at most 2,097,152
// bytes (413), one well-formed value (400) of the route's record (422).
// Refusals are plain text without CORS headers.
//
// A hook call then proves its session with the session's hook token
// ("Authorization: Bearer <token>", ApprovalBroker::issue_session_token);
// without a valid token, or with a body naming another session, the answer is
// a deny reply (200, so the CLI denies cleanly). An internal failure on a
// hook route is a deny too. Bodies and tool inputs are never logged. Only a
// connection whose token checked holds one of the server's proven places;
// every other shares the small token-less part, oldest giving way first, so
// local sockets without a token cannot crowd the hooks out.
//
// The decision's wait for the user is not covered by the server's read and
// write time-outs. A hook connection that closes while its decision waits
// gives up its place at once but does not end the wait: the question stays
// answerable in the interface until it is answered or expires, and the reply
// then goes nowhere (the hook script denies on a broken connection by
// itself). Interrupting or closing a session ends its waiting questions
// (ApprovalBroker::cancel_pending_of_session).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/claude_code/approval_server/tool_decision.hpp"
#include "core/result.hpp"
#include "platform/loopback/server_options.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::approval_server {

inline constexpr std::size_t kApprovalBodyLimit = 2'097'152;

// The server's limits: the body limit every reading route applies, no
// server-wide token (each hook call carries its session's), and log lines
// under the approval server's target.
[[nodiscard]] loopback::ServerOptions default_approval_server_options();

// The preview window, as the callbacks reach it. A callback acts only for a
// caller that shows the open window's own bearer token, which the window
// hands to its own page's bridge alone: another page on this machine that
// finds the port has no token.
struct PreviewHooks {
  // Whether "Authorization: Bearer <token>" names the open window's token
  // (none when empty: every callback is refused).
  std::function<bool(std::string_view token)> accepts_token;
  // Writes a PNG of the preview window and gives its path, or a message.
  std::function<Result<std::string, std::string>(const shell::ApplicationHandle&)> capture;
  // Stops the preview's background tasks (a fresh token) and forgets its project.
  std::function<void(const shell::ApplicationHandle&)> reset;
  // Asks the window labelled "preview" to close, when there is one.
  std::function<void(const shell::ApplicationHandle&)> close_window;
};

struct ApprovalServerOptions {
  loopback::ServerOptions server = default_approval_server_options();
  DecisionServices decision;
  // Opens /open's URLs (the system opener when empty).
  std::shared_ptr<opener::Opener> opener;
  PreviewHooks preview;
};

class ApprovalServer {
 public:
  // The server's loop with nothing bound yet; installs the application handle
  // in the broker first, so that it is in place before anything can know a
  // port. Then listen(), then run().
  static std::unique_ptr<ApprovalServer> create(shell::ApplicationHandle app, ApprovalServerOptions options);
  // Binds 127.0.0.1:0 and serves the approval routes. Fails with "Failed to
  // bind approval server: <reason>".
  Result<std::uint16_t, std::string> listen();
  // Starts the loop thread. Once, after the listens.
  void run();

  // create, listen and run in one.
  static Result<std::unique_ptr<ApprovalServer>, std::string> start(shell::ApplicationHandle app,
                                                                    ApprovalServerOptions options);
  ~ApprovalServer();
  ApprovalServer(const ApprovalServer&) = delete;
  ApprovalServer& operator=(const ApprovalServer&) = delete;

  // 0 while not listening.
  [[nodiscard]] std::uint16_t port() const;

  struct Impl;

 private:
  explicit ApprovalServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::approval_server
