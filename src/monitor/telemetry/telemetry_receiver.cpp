/*
 * Runs an HTTP listener on a thread of its own and turns OTLP trace exports into stored spans.
 * Requests are vetted by the head check for route, origin and token, then reach the request
 * handler, which answers health probes and preflights itself and passes an export on to be decoded
 * and inserted. Both callbacks and the loop thread work on one heap-held Impl by reference, so it
 * has to outlive them. For that reason start binds first, installs the callbacks next and launches
 * the thread last, and the destructor stops and joins before any member goes.
 */
#include "monitor/telemetry/telemetry_receiver.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include <fmt/core.h>

#include <thread>

#include "core/time/clock.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "monitor/telemetry/otlp_decoding.hpp"
#include "monitor/telemetry/receiver_checks.hpp"
#include "platform/loopback/http_server.hpp"
#include "storage/database.hpp"

namespace qz::monitor::telemetry {

namespace http = loopback::http;

// Member order matters: destruction runs from the bottom up, so the server and the work guard go
// before the io_context they use. The thread must be joined by then, since destroying a joinable
// std::thread terminates the process.
struct TelemetryReceiver::Impl {
  explicit Impl(storage::Database& spans, TelemetryReceiverOptions chosen)
      : database(spans), options(std::move(chosen)) {}
  storage::Database& database;
  TelemetryReceiverOptions options;
  boost::asio::io_context context{1};
  // Filled only once a port is bound. While it is held, run() does not return for lack of pending
  // work.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::unique_ptr<loopback::LoopbackServer> server;
  std::thread thread;
};

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// The view points into the request's own storage, so it must not outlive the request. A missing
// field and an empty one both come back empty.
std::string_view header(const loopback::Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return {};
  return {found->value().data(), found->value().size()};
}

// Tells an absent field from an empty one: a present but empty Origin must still be judged, not
// waved through as absent.
bool has_header(const loopback::Request& request, http::field field) { return request.find(field) != request.end(); }

// CORS for pages served from this machine only: the origin is echoed, never
// "*", so no other site's page can read an answer.
loopback::Response answer(const loopback::Request& request, http::status status, std::string_view content_type,
                          std::string body) {
  auto response = loopback::make_response(request, status, content_type, std::move(body));
  const std::string_view origin = header(request, http::field::origin);
  if (!origin.empty() && is_loopback_origin(origin)) {
    response.set(http::field::access_control_allow_origin, origin);
    // The answer differs by origin, so a cache must not hand one page's copy to another.
    response.set(http::field::vary, "Origin");
  }
  response.set(http::field::access_control_allow_headers, "content-type, content-encoding, authorization");
  response.set(http::field::access_control_allow_methods, "POST, OPTIONS, GET");
  return response;
}

// No bearer token, no lookup function and an unknown token all end as none. With project_of_token
// left unset, every export is therefore refused with 401.
std::optional<std::string> sender_project(const TelemetryReceiverOptions& options, const loopback::Request& request) {
  const auto token = loopback::bearer_token(header(request, http::field::authorization));
  if (!token || !options.project_of_token) return std::nullopt;
  return options.project_of_token(*token);
}

// An answer returned here ends the request, none lets it go on to the handler. The checks run from
// path (404) to method (405), origin (403) and token (401): GET /other gives 404, POST /health
// gives 405. The lambda keeps a reference to the options, which must stay where they are while the
// server runs.
loopback::HeadCheck head_check(const TelemetryReceiverOptions& options) {
  return [&options](const loopback::Request& request,
                    const loopback::RequestTarget& target) -> std::optional<loopback::Response> {
    const auto method = request.method();
    const bool known_route = (target.path == "/health" && method == http::verb::get) ||
                             (target.path == "/v1/traces" && (method == http::verb::post || method == http::verb::options));
    if (target.path != "/health" && target.path != "/v1/traces") {
      return loopback::text_response(request, http::status::not_found, "Not Found");
    }
    if (!known_route) {
      return loopback::text_response(request, http::status::method_not_allowed, "Method Not Allowed");
    }
    // A page of another site may not even knock (a preflight included).
    if (has_header(request, http::field::origin) && !is_loopback_origin(header(request, http::field::origin))) {
      return loopback::text_response(request, http::status::forbidden, "Forbidden");
    }
    // Only POST needs a token, because browsers send preflights without credentials. The refusal
    // goes through answer so that a local page can read the 401.
    if (method == http::verb::post && !sender_project(options, request)) {
      return answer(request, http::status::unauthorized, kPlainText, "unknown telemetry token");
    }
    return std::nullopt;
  };
}

// A failed listing gives an empty list instead of failing the export.
std::vector<std::string> monitored_projects(storage::Database& database) {
  std::vector<std::string> projects;
  auto configs = monitor::list_all_monitor_configs(database);
  if (!configs) return projects;
  for (const auto& config : *configs) projects.push_back(config.config.project_path);
  return projects;
}

// Decodes the whole body before anything is inserted, so a body that fails to parse stores no
// span. Unsupported types, parse errors and store errors are all answered with 400 and their
// reason.
loopback::Response receive_traces(const TelemetryReceiverOptions& options, storage::Database& database,
                                  const loopback::Request& request, std::string project) {
  const BodyFormat format = body_format(header(request, http::field::content_type));
  const std::int64_t received_at = options.now ? options.now() : time::unix_seconds();
  if (format == BodyFormat::kUnsupported) {
    return answer(request, http::status::bad_request, kPlainText, "expected application/json or application/x-protobuf");
  }
  SpanMapper mapper({.project_path = std::move(project),
                     .monitored_projects = [&database] { return monitored_projects(database); },
                     .received_at = received_at});
  auto rows = format == BodyFormat::kJson ? parse_otlp_json(request.body(), mapper)
                                          : parse_otlp_protobuf(request.body(), mapper);
  if (!rows) return answer(request, http::status::bad_request, kPlainText, std::move(rows).error());
  // An export without rows is still a success, but does not touch the store.
  if (!rows->empty()) {
    if (auto stored = monitor::insert_telemetry_spans(database, *rows); !stored) {
      return answer(request, http::status::bad_request, kPlainText, stored.error().display());
    }
  }
  // The reply uses the sender's encoding. A protobuf message with no fields set is zero bytes
  // long, so the empty body is the counterpart of "{}".
  if (format == BodyFormat::kJson) return answer(request, http::status::ok, "application/json", "{}");
  return answer(request, http::status::ok, "application/x-protobuf", "");
}

loopback::RequestHandler request_handler(const TelemetryReceiverOptions& options, storage::Database& database) {
  return [&options, &database](loopback::ServerConnection& connection, loopback::Request& request,
                    const loopback::RequestTarget& target) -> boost::asio::awaitable<bool> {
    loopback::Response response;
    if (target.path == "/health") {
      response = answer(request, http::status::ok, kPlainText, "Quillarbor OTLP receiver");
    } else if (request.method() == http::verb::options) {
      // A preflight needs only the CORS headers that answer adds, so it has no body.
      response = answer(request, http::status::no_content, kPlainText, "");
    } else if (auto project = sender_project(options, request)) {
      // A known token proves the connection: it keeps its place.
      connection.mark_proven();
      response = receive_traces(options, database, request, std::move(*project));
    } else {
      // Reached when the token was known to the head check but no longer is at this second lookup,
      // for example because the store changed in between.
      response = answer(request, http::status::unauthorized, kPlainText, "unknown telemetry token");
    }
    co_return co_await loopback::write_response(connection, response, request.keep_alive());
  };
}

}  // namespace

TelemetryReceiver::TelemetryReceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Tries up to three ports. With 4318 taken and a second choice of 4400, it binds 4400; if that is
// taken too, the system picks one. Callers therefore have to ask port() for the real number.
Result<std::unique_ptr<TelemetryReceiver>, std::string> TelemetryReceiver::start(storage::Database& database,
                                                                                TelemetryReceiverOptions options) {
  auto impl = std::make_unique<Impl>(database, std::move(options));
  loopback::ServerOptions server;
  server.port = impl->options.first_choice_port;
  server.require_token = false;
  server.max_body_bytes = kTelemetryBodyLimit;
  // Exporters hold no server-wide token: every place is open to them until
  // their export proves its project's token.
  server.max_unauthenticated_connections = server.max_connections;
  server.log_target = "quillarbor_lib::commands::monitor_telemetry";
  server.log_prefix = "[telemetry]";
  auto listening = loopback::LoopbackServer::listen(impl->context, server);
  const auto second = impl->options.second_choice_port;
  // A second choice of 0 would mean a system-chosen port, which is the last resort below anyway,
  // and one equal to the first has just failed.
  if (!listening && second && *second != 0 && *second != server.port) {
    server.port = *second;
    listening = loopback::LoopbackServer::listen(impl->context, server);
  }
  if (!listening) {
    server.port = 0;
    listening = loopback::LoopbackServer::listen(impl->context, server);
  }
  // The reason reported is that of the last attempt, the one with port 0.
  if (!listening) return fail(fmt::format("bind telemetry receiver: {}", listening.error().display()));
  impl->server = std::move(*listening);
  // The callbacks refer to fields inside Impl. Moving the unique_ptr below does not move the Impl,
  // so these references and the thread's context pointer stay good.
  impl->server->serve(request_handler(impl->options, impl->database), head_check(impl->options));
  impl->work.emplace(impl->context.get_executor());
  impl->thread = std::thread([context = &impl->context] { context->run(); });
  return std::unique_ptr<TelemetryReceiver>(new TelemetryReceiver(std::move(impl)));
}

// stop() makes run() return without waiting for queued work, and the join waits for a handler
// still running, so the loop thread no longer uses the database afterwards. It must not run on the
// loop thread, which cannot join itself.
TelemetryReceiver::~TelemetryReceiver() {
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t TelemetryReceiver::port() const { return impl_->server->port(); }

}  // namespace qz::monitor::telemetry
