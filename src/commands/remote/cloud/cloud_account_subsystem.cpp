/*
 * Connects the cloud account commands to the cloud session of the process. Each wrapper fetches
 * that session when it is called and awaits the matching remote::cloud function, whose result goes
 * back unchanged. Connecting and the two page commands also pass a browser callback built from the
 * application handle; reading, refreshing and disconnecting need neither.
 */
#include "commands/remote/cloud/cloud_account_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ipc/command.hpp"
#include "platform/opener/system_opener.hpp"
#include "platform/shell/application_handle.hpp"
#include "remote/cloud/account_commands.hpp"
#include "remote/cloud/browser_sign_in.hpp"
#include "remote/cloud/cloud_session.hpp"

namespace qz::subsystems {
namespace cloud_account_detail {

using remote::cloud::BrowserOpener;
using remote::cloud::CloudAccountSummary;
using Text = std::string;

// Sign-in pages go to the opener the application chose.
BrowserOpener browser_of(const shell::ApplicationHandle& app) {
  // The callback captures this shared pointer, so the opener stays alive for as long as the
  // callback does, even after this function has returned.
  std::shared_ptr<opener::Opener> opener = opener::application_opener(app);
  return [opener](std::string_view url) -> Result<void, Text> {
    auto opened = opener->open_url(url);
    // Only the message is kept, because the callback's error type is plain text.
    if (!opened) return fail(opened.error().message);
    return {};
  };
}

boost::asio::awaitable<Result<CloudAccountSummary, Text>> connect_quillarbor_cloud(
    shell::ApplicationHandle app, std::optional<Text> presentation_hint) {
  // Awaiting here, instead of returning the inner awaitable, keeps the temporary callback and this
  // frame's arguments alive until the connection attempt ends.
  co_return co_await remote::cloud::connect_quillarbor_cloud(remote::cloud::process_cloud_session(), browser_of(app),
                                                             std::move(presentation_hint));
}

// An empty optional is a successful answer and differs from an error; refreshing has no such case
// and gives a summary or fails.
boost::asio::awaitable<Result<std::optional<CloudAccountSummary>, Text>> get_quillarbor_cloud_account() {
  co_return co_await remote::cloud::get_cloud_account(remote::cloud::process_cloud_session());
}

boost::asio::awaitable<Result<CloudAccountSummary, Text>> refresh_quillarbor_cloud_account() {
  co_return co_await remote::cloud::refresh_cloud_account(remote::cloud::process_cloud_session());
}

boost::asio::awaitable<Result<void, Text>> open_quillarbor_cloud_account(shell::ApplicationHandle app) {
  co_return co_await remote::cloud::open_cloud_account_page(remote::cloud::process_cloud_session(), browser_of(app));
}

boost::asio::awaitable<Result<void, Text>> open_quillarbor_cloud_devices(shell::ApplicationHandle app) {
  co_return co_await remote::cloud::open_cloud_devices_page(remote::cloud::process_cloud_session(), browser_of(app));
}

boost::asio::awaitable<Result<void, Text>> disconnect_quillarbor_cloud() {
  co_return co_await remote::cloud::disconnect_cloud(remote::cloud::process_cloud_session());
}

}  // namespace cloud_account_detail

ipc::Subsystem cloud_account_subsystem() {
  using ipc::app_handle;
  using ipc::command;
  using ipc::optional_arg;
  using namespace cloud_account_detail;

  ipc::Subsystem subsystem{.name = "cloud_account"};
  // Only connecting takes an argument from the caller, and it may be left out. No state binding
  // appears because the wrappers get the session from the process, not from the application state.
  subsystem.commands = {
      command("connect_quillarbor_cloud", &connect_quillarbor_cloud, app_handle(),
              optional_arg<Text>("presentationHint")),
      command("get_quillarbor_cloud_account", &get_quillarbor_cloud_account),
      command("refresh_quillarbor_cloud_account", &refresh_quillarbor_cloud_account),
      command("open_quillarbor_cloud_account", &open_quillarbor_cloud_account, app_handle()),
      command("open_quillarbor_cloud_devices", &open_quillarbor_cloud_devices, app_handle()),
      command("disconnect_quillarbor_cloud", &disconnect_quillarbor_cloud),
  };
  return subsystem;
}

}  // namespace qz::subsystems
