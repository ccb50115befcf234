#pragma once
// Confirmer: the one way for any part of the core to ask the person at the
// machine to confirm something, through a channel the interface page cannot
// answer.
//
// The answerer is chosen once, at start, from the environment only; no IPC
// command and no setting chooses or answers it:
//   1. QUILLARBOR_CONFIRM_PROGRAM: a program run for each request (this is
//      how tests and automation confirm; program_answerer.hpp). A bare name
//      is looked up on the search path; a name that is not found leaves
//      every confirmation unavailable rather than asking some other way.
//   2. A display (WAYLAND_DISPLAY or DISPLAY) and zenity or kdialog on the
//      search path: a desktop dialog (dialog_answerer.hpp).
//   3. Otherwise the terminal channel answered by `quillarbor --confirm`
//      (terminal_channel.hpp).
//
// confirm() makes every text of the request safe for display
// (display_text.hpp) before the answerer sees it. It is a coroutine that
// holds no runtime thread while the person decides. Callers must not hold a
// lock across it (the person may take minutes), and they go ahead only on
// kConfirmed: every other outcome, kUnavailable included, is a refusal.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/confirm/confirm_answerer.hpp"
#include "platform/confirm/confirm_request.hpp"
#include "platform/confirm/dialog_answerer.hpp"

namespace qz::platform {
struct AppPaths;
}

namespace qz::confirm {

inline constexpr const char* kConfirmProgramEnv = "QUILLARBOR_CONFIRM_PROGRAM";

// What the choice depends on, read once from the process environment.
struct ConfirmEnvironment {
  std::optional<std::string> program;  // QUILLARBOR_CONFIRM_PROGRAM, when set and not empty
  bool has_display = false;            // WAYLAND_DISPLAY or DISPLAY set and not empty
  std::string search_path;             // where zenity, kdialog and a bare program name are looked up
  std::optional<std::filesystem::path> runtime_dir;  // the application's runtime folder
  std::optional<std::filesystem::path> data_dir;     // the application's data directory
};

// The process environment, with the folders of `paths`.
[[nodiscard]] ConfirmEnvironment read_confirm_environment(const platform::AppPaths& paths);

struct AnswererChoice {
  enum class Kind : std::uint8_t { kProgram, kDialog, kTerminal, kNone };
  Kind kind = Kind::kNone;
  std::filesystem::path program;          // kProgram, kDialog
  DialogTool tool = DialogTool::kZenity;  // kDialog
  std::filesystem::path socket_dir;       // kTerminal
  std::string reason;                     // kNone: why nobody can be asked
};

[[nodiscard]] AnswererChoice choose_answerer(const ConfirmEnvironment& env);

class Confirmer {
 public:
  explicit Confirmer(std::shared_ptr<ConfirmAnswerer> answerer) : answerer_(std::move(answerer)) {}

  // Chooses the answerer for `env` and starts it (the terminal channel
  // listens on `executor`). Never fails: an answerer that cannot start is
  // logged and leaves every confirmation kUnavailable.
  static std::shared_ptr<Confirmer> start(boost::asio::any_io_executor executor, const ConfirmEnvironment& env);

  boost::asio::awaitable<ConfirmOutcome> confirm(ConfirmRequest request) const;

  [[nodiscard]] std::string describe() const { return answerer_->describe(); }

 private:
  std::shared_ptr<ConfirmAnswerer> answerer_;
};

}  // namespace qz::confirm
