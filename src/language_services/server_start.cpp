/*
 * Builds the "initialize" parameters and turns a resolved server command into a running,
 * initialized client. The start is one coroutine: the spawn runs on the blocking pool, the child's
 * handles are divided between a ServerProcess and the client's I/O, and the handshake then runs
 * over the pipes. Before the client exists a failure simply returns; from then on each failure
 * path first awaits the client's termination. The client is returned only after both handshake
 * messages have succeeded.
 */
#include "language_services/server_start.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include "agents/process/owned_process_kind.hpp"
#include "core/app_version.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "language_services/document_paths.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::language_services {
namespace {

// The application's version, as the client names itself to servers.
constexpr std::string_view kClientVersion = kApplicationVersion;
constexpr int kLanguageServerNiceness = 5;

json::Value object_of(std::initializer_list<json::Object::Entry> entries) { return json::Object(entries); }

}  // namespace

json::Value initialize_params(const std::string& root_uri, const std::filesystem::path& root) {
  json::Object params;
  params.insert_or_assign("processId", static_cast<std::int64_t>(::getpid()));
  params.insert_or_assign("clientInfo", object_of({{"name", "Quillarbor"}, {"version", kClientVersion}}));
  params.insert_or_assign("rootUri", root_uri);
  params.insert_or_assign(
      "workspaceFolders", json::Array{object_of({{"uri", root_uri}, {"name", workspace_folder_name(root)}})});
  // The nested objects are filled from the inside out, because each is moved into its parent: an
  // entry added to text_document after its move would not reach the request.
  json::Object text_document;
  text_document.insert_or_assign("publishDiagnostics",
                                 object_of({{"relatedInformation", true}, {"versionSupport", true}}));
  text_document.insert_or_assign("completion", object_of({{"completionItem", object_of({{"snippetSupport", true}})}}));
  text_document.insert_or_assign("hover", object_of({{"contentFormat", json::Array{"markdown", "plaintext"}}}));
  text_document.insert_or_assign("definition", object_of({{"linkSupport", true}}));
  text_document.insert_or_assign("documentSymbol", object_of({{"hierarchicalDocumentSymbolSupport", true}}));
  json::Object capabilities;
  // With applyEdit false, servers are told not to ask this client to change files for them; with
  // configuration true, they may ask it for settings.
  capabilities.insert_or_assign(
      "workspace", object_of({{"configuration", true}, {"workspaceFolders", true}, {"applyEdit", false}}));
  capabilities.insert_or_assign("textDocument", std::move(text_document));
  capabilities.insert_or_assign("window", object_of({{"workDoneProgress", true}}));
  params.insert_or_assign("capabilities", std::move(capabilities));
  params.insert_or_assign("initializationOptions", nullptr);
  return params;
}

boost::asio::awaitable<Result<std::shared_ptr<LanguageServerClient>, LanguageServiceError>> start_language_server(
    ServerStartRequest request) {
  std::vector<std::string> argv{request.command.program.string()};
  argv.insert(argv.end(), request.command.args.begin(), request.command.args.end());
  // Separate pipes keep what the server writes to stderr out of stdout, which carries the
  // protocol. The root is copied, not moved, since the client and the root URI need it later.
  process::ContainedSpawnOptions options{.argv = std::move(argv),
                                         .env = platform::environment_with_augmented_path(),
                                         .cwd = request.workspace.root,
                                         .stdin_mode = process::StdioMode::kPipe,
                                         .stdout_mode = process::StdioMode::kPipe,
                                         .stderr_mode = process::StdioMode::kPipe,
                                         .nice_increment = kLanguageServerNiceness};
  // The closure owns its options and its copies of the id and root text, so the blocking task
  // never reads request, which this coroutine goes on using.
  auto spawn = [options = std::move(options), session_id = request.workspace.session_id,
                root_text = request.workspace.root_text] {
    return agents::start_owned_child(options, agents::OwnedProcessKind::kLanguageServerGroup, session_id, root_text);
  };
  auto spawned = co_await rt::run_blocking(std::move(spawn));
  // Two results are nested here: the outer one fails when the pool task itself failed, the inner
  // one when the child could not be started. Both have to be checked before ** reaches the
  // OwnedChild.
  if (!spawned) co_return fail(LanguageServiceError::spawn_failed(spawned.error().display()));
  if (!*spawned) co_return fail(LanguageServiceError::spawn_failed(std::move(*spawned).error()));
  agents::OwnedChild owned = std::move(**spawned);

  ServerProcess process;
  // The id must be read before the next line moves the child away; a child without an id is
  // recorded as pid 0.
  process.pid = static_cast<std::uint32_t>(owned.child.id().value_or(0));
  process.child = std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>(std::move(owned.child));
  process.receipt = std::make_shared<const agents::PersistedProcessRecord>(std::move(owned.registration));
  process.job = std::make_shared<const agents::ProcessJob>(std::move(owned.job));
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = std::make_shared<LanguageServerClient>(request.server_id, request.workspace.root,
                                                       request.workspace.root_text, std::move(request.sinks),
                                                       std::move(process), executor, request.timings);
  // The first session is served from the start, so that a server failing
  // on its own, during the handshake or just after it, reports it there. A
  // start given up here stops the server as any unrequested stop does: the
  // session hears that the server stopped (with its last stderr line), and
  // the caller then reports why the start failed.
  client->add_session_language(request.workspace.session_id, request.language_id);
  auto abandon = [&client]() -> boost::asio::awaitable<void> { co_await client->terminate(); };
  // I/O has to run before the handshake, whose reply comes back through these pipes. They were
  // left in owned when its other parts went into process.
  if (auto started =
          client->start_io(std::move(owned.stdin_pipe), std::move(owned.stdout_pipe), std::move(owned.stderr_pipe));
      !started) {
    co_await abandon();
    co_return fail(LanguageServiceError::spawn_failed(std::move(started).error()));
  }

  auto root_uri = directory_file_uri(request.workspace.root);
  if (!root_uri) {
    co_await abandon();
    co_return fail(LanguageServiceError::protocol("workspace path cannot be represented as a URI"));
  }
  // Only success counts here; the content of the reply is not read in this function. The
  // notification below is given the same timing value anew.
  auto initialized = co_await client->request("initialize", initialize_params(*root_uri, request.workspace.root),
                                              request.timings.initialize);
  if (!initialized) {
    co_await abandon();
    co_return fail(std::move(initialized).error());
  }
  auto announced = co_await client->send_notification("initialized", json::Object{}, request.timings.initialize);
  if (!announced) {
    co_await abandon();
    co_return fail(std::move(announced).error());
  }
  co_return client;
}

}  // namespace qz::language_services
