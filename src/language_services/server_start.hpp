#pragma once
// The start of a language server: a contained child (its own session, five
// steps nicer, held at its start barrier until its ownership record of kind
// language_server_group exists), its I/O started, then the "initialize"
// handshake and "initialized". Every failure after the spawn ends the
// process tree before the error is answered.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/result.hpp"
#include "language_services/language_server_client.hpp"
#include "language_services/server_table.hpp"
#include "language_services/session_workspace.hpp"

namespace qz::language_services {

struct ServerStartRequest {
  std::string server_id;
  SessionWorkspace workspace;  // its session is the server's first, for `language_id`
  std::string language_id;
  ResolvedServerCommand command;
  LanguageServiceSinks sinks;
  LanguageClientTimings timings;
};

// The params of "initialize" for a workspace whose directory URI is `root_uri`.
[[nodiscard]] json::Value initialize_params(const std::string& root_uri, const std::filesystem::path& root);

boost::asio::awaitable<Result<std::shared_ptr<LanguageServerClient>, LanguageServiceError>> start_language_server(
    ServerStartRequest request);

}  // namespace qz::language_services
