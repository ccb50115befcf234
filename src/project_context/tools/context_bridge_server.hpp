#pragma once
// The loopback listener of the project-context MCP bridge: 127.0.0.1 on a
// port the system chooses, on a thread of its own. The capability in the
// request path is the only credential, so the server-wide token is off; the
// Host check of the loopback core still applies. Routes:
//   POST /pc-mcp/{capability}  the request pipeline (bridge_dispatch.hpp)
//   GET  /pc-mcp/[...]         405, "this endpoint accepts POST only"
//   POST /pc-mcp/              401, "unauthorized"
// Everything else gets the core's plain answers (404, 405).

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "project_context/tools/bridge_dispatch.hpp"
#include "project_context/tools/tool_capabilities.hpp"

namespace qz::project_context {

inline constexpr std::string_view kBridgeLogTarget = "quillarbor_lib::project_context::tools::bridge";

class ContextBridgeServer {
 public:
  struct Options {
    std::uint16_t port = 0;
    std::shared_ptr<ToolCapabilities> capabilities;
    ToolCallHandler call_tool = {};
  };
  // Binds and starts serving; fails when the port cannot be bound.
  static Result<std::unique_ptr<ContextBridgeServer>, IoError> start(Options options);
  // Stops the listener, closes its connections and joins its thread.
  ~ContextBridgeServer();
  ContextBridgeServer(const ContextBridgeServer&) = delete;
  ContextBridgeServer& operator=(const ContextBridgeServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // False once the listener's loop has ended on an error (logged at error
  // level); it is never restarted, so its URLs must not be handed out again.
  [[nodiscard]] bool is_listening() const;
  // The executor the listener and its request handlers run on.
  [[nodiscard]] boost::asio::any_io_executor executor() const;
  // "http://127.0.0.1:<port>/pc-mcp/<capability>"
  [[nodiscard]] std::string capability_url(std::string_view capability) const;

  struct Impl;

 private:
  explicit ContextBridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::project_context
