/*
 * Carries out open and reveal requests by starting xdg-open or gdbus through the launcher. A URL
 * has to pass is_openable_url(), and a path has to resolve to an existing item, before a program
 * is started. A reveal asks the file manager over D-Bus first and falls back to opening the
 * folder. The private steps yield a bare cause, and the public methods put the caller's prefix in
 * front of it.
 */
#include "platform/opener/system_opener.hpp"

#include <cerrno>
#include <system_error>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::opener {
namespace system_opener_detail {

constexpr const char* kOpenerLogTarget = "quillarbor_lib::platform::opener";

// The braces evaluate left to right, so the message has copied `cause` before the second member
// moves it away.
OpenerError opener_error(std::string prefix, std::string cause) {
  return {std::move(prefix) + ": " + cause, std::move(cause)};
}

// The path made canonical, or the error text of the first step that failed.
Result<std::filesystem::path, std::string> existing_canonical(const std::filesystem::path& path) {
  std::error_code error;
  // canonical() resolves symbolic links and fails when the item does not exist, which makes it the
  // existence check as well.
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(IoError::from_errno(error.value()).display());
  return canonical;
}

// A GVariant text holding one array of strings. The URI of file_uri() holds
// no quote or backslash, so it needs no escaping inside single quotes.
std::string uri_array_variant(const std::string& uri) { return "['" + uri + "']"; }

}  // namespace system_opener_detail

OpenerTools find_opener_tools(std::string_view search_path) {
  return {platform::find_on_search_path("xdg-open", search_path), platform::find_on_search_path("gdbus", search_path)};
}

// Success means that xdg-open was started. Its exit status is not seen, so a target it cannot open
// is not reported here.
Result<void, std::string> SystemOpener::xdg_open(const std::string& target) {
  if (!tools_.xdg_open) return fail(std::string("xdg-open was not found on the search path"));
  auto started = launcher_->start_detached({tools_.xdg_open->string(), target});
  if (!started.has_value()) return fail(started.error().display());
  return {};
}

Result<void, OpenerError> SystemOpener::open_url(std::string_view url) {
  using system_opener_detail::opener_error;
  if (!is_openable_url(url)) {
    return fail(opener_error("Failed to open URL", "only http, https and mailto URLs are opened"));
  }
  auto opened = xdg_open(std::string(url));
  if (!opened.has_value()) return fail(opener_error("Failed to open URL", opened.error()));
  return {};
}

Result<void, OpenerError> SystemOpener::open_path(const std::filesystem::path& path) {
  using namespace system_opener_detail;
  const std::string prefix = "Failed to open " + path.string();
  auto canonical = existing_canonical(path);
  if (!canonical.has_value()) return fail(opener_error(prefix, canonical.error()));
  auto opened = xdg_open(canonical->string());
  if (!opened.has_value()) return fail(opener_error(prefix, opened.error()));
  return {};
}

// An awaitable starts running only when it is awaited, so `path` is taken by value to outlast the
// caller's argument.
boost::asio::awaitable<Result<void, OpenerError>> SystemOpener::reveal_path(std::filesystem::path path) {
  using namespace system_opener_detail;
  const std::string prefix = "Failed to reveal " + path.string();
  auto canonical = existing_canonical(path);
  if (!canonical.has_value()) co_return fail(opener_error(prefix, canonical.error()));
  // Held here: the opener may be dropped while the call runs.
  const std::shared_ptr<OpenerLauncher> launcher = launcher_;
  if (tools_.gdbus) {
    std::vector<std::string> argv = {tools_.gdbus->string(),
                                     "call",
                                     "--session",
                                     "--dest",
                                     "org.freedesktop.FileManager1",
                                     "--object-path",
                                     "/org/freedesktop/FileManager1",
                                     "--method",
                                     "org.freedesktop.FileManager1.ShowItems",
                                     uri_array_variant(file_uri(*canonical)),
                                     ""};
    auto called = co_await launcher->run(std::move(argv), kRevealCallLimit);
    // The call counts as taken when gdbus exited with success or when the limit passed, which
    // run() reports as an empty optional. Exit code 1 or an error from run() goes on to the
    // folder. Past this line a `called` that has a value therefore also holds a status, which the
    // log line dereferences.
    if (called.has_value() && (!*called || (*called)->success())) co_return Result<void, OpenerError>{};
    QZ_LOG_DEBUG(kOpenerLogTarget, "[opener] the file manager did not take the reveal of {} ({}); opening its folder",
                 canonical->string(), called.has_value() ? (*called)->display() : called.error().display());
  }
  auto opened = xdg_open(canonical->parent_path().string());
  if (!opened.has_value()) co_return fail(opener_error(prefix, opened.error()));
  co_return Result<void, OpenerError>{};
}

// The tools are looked up once, here: a program installed later is not noticed by this opener.
std::shared_ptr<Opener> make_system_opener() {
  return std::make_shared<SystemOpener>(find_opener_tools(platform::augmented_path()), make_contained_launcher());
}

// A registered opener is returned through a pointer with an empty owner, so dropping it deletes
// nothing and holding it does not keep the opener alive. Without one, each call builds a new
// opener that the caller shares in owning.
std::shared_ptr<Opener> application_opener(const shell::ApplicationHandle& app) {
  // The registered opener lives as long as the application; the handle does not own it.
  if (auto* registered = app.state().try_get<Opener>()) return std::shared_ptr<Opener>(std::shared_ptr<void>(), registered);
  return make_system_opener();
}

}  // namespace qz::opener
