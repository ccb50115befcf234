/*
 * Chooses who answers confirmations and hands each request to that answerer.
 * read_confirm_environment gathers the inputs, choose_answerer turns them into a choice without
 * starting anything, and Confirmer::start builds the matching answerer. After that, confirm makes
 * the texts safe, awaits the answerer and logs the outcome. When no choice can be made or the
 * channel cannot listen, an UnavailableAnswerer takes the place, so start still returns a usable
 * Confirmer.
 */
#include "platform/confirm/confirmer.hpp"

#include <cstdlib>

#include "core/log/log.hpp"
#include "platform/confirm/confirm_socket.hpp"
#include "platform/confirm/display_text.hpp"
#include "platform/confirm/program_answerer.hpp"
#include "platform/confirm/terminal_channel.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::confirm {
namespace confirmer_detail {

constexpr const char* kConfirmerLogTarget = "quillarbor_lib::platform::confirm";

// An empty variable counts as unset, so an empty DISPLAY means no display, and an empty program
// variable leaves the later choices open.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace confirmer_detail

ConfirmEnvironment read_confirm_environment(const platform::AppPaths& paths) {
  using confirmer_detail::non_empty_env;
  ConfirmEnvironment env;
  env.program = non_empty_env(kConfirmProgramEnv);
  env.has_display = non_empty_env("WAYLAND_DISPLAY") || non_empty_env("DISPLAY");
  env.search_path = platform::augmented_path();
  env.runtime_dir = paths.runtime;
  env.data_dir = paths.data;
  return env;
}

AnswererChoice choose_answerer(const ConfirmEnvironment& env) {
  AnswererChoice choice;
  if (env.program) {
    // A slash makes it a path that is used as given: "./ask" is not looked up, while "ask" is.
    // Whether the path can be run shows only when a request runs it.
    if (env.program->find('/') != std::string::npos) {
      choice.kind = AnswererChoice::Kind::kProgram;
      choice.program = *env.program;
    } else if (auto found = platform::find_on_search_path(*env.program, env.search_path)) {
      choice.kind = AnswererChoice::Kind::kProgram;
      choice.program = *found;
    } else {
      choice.reason = std::string(kConfirmProgramEnv) + " names " + *env.program + ", which is not on the search path";
    }
    // Returns even when the name was not found, with kind still kNone. Falling through would ask
    // by dialog or terminal although a program was named.
    return choice;
  }
  if (env.has_display) {
    // The order is the preference: zenity wins when both are installed. With a display but neither
    // tool, the choice moves on to the terminal channel.
    for (const DialogTool tool : {DialogTool::kZenity, DialogTool::kKdialog}) {
      if (auto found = platform::find_on_search_path(dialog_tool_name(tool), env.search_path)) {
        choice.kind = AnswererChoice::Kind::kDialog;
        choice.tool = tool;
        choice.program = *found;
        return choice;
      }
    }
  }
  if (auto dir = confirm_socket_dir(env.runtime_dir, env.data_dir)) {
    choice.kind = AnswererChoice::Kind::kTerminal;
    choice.socket_dir = *dir;
    return choice;
  }
  choice.reason = "no runtime or data folder for the terminal channel";
  return choice;
}

std::shared_ptr<Confirmer> Confirmer::start(boost::asio::any_io_executor executor, const ConfirmEnvironment& env) {
  using confirmer_detail::kConfirmerLogTarget;
  const AnswererChoice choice = choose_answerer(env);
  std::shared_ptr<ConfirmAnswerer> answerer;
  switch (choice.kind) {
    case AnswererChoice::Kind::kProgram:
      answerer = make_confirm_program_answerer(choice.program);
      break;
    case AnswererChoice::Kind::kDialog:
      answerer = make_dialog_answerer(choice.tool, choice.program);
      break;
    case AnswererChoice::Kind::kTerminal: {
      auto prepared = prepare_private_socket_dir(choice.socket_dir);
      // Listening is tried only in a folder that passed the checks. A refusal is wrapped as an
      // IoError so that both failures have one type and reach the same fallback below.
      auto channel = prepared.has_value()
                         ? TerminalChannel::listen(std::move(executor), choice.socket_dir / kConfirmSocketName)
                         : Result<std::unique_ptr<TerminalChannel>, IoError>(fail(IoError::custom(prepared.error())));
      if (channel.has_value()) {
        answerer = std::shared_ptr<TerminalChannel>(std::move(*channel));
      } else {
        answerer = std::make_shared<UnavailableAnswerer>("the terminal channel in " + choice.socket_dir.string() +
                                                         " could not listen: " + channel.error().display());
      }
      break;
    }
    case AnswererChoice::Kind::kNone:
      answerer = std::make_shared<UnavailableAnswerer>(choice.reason);
      break;
  }
  // Each case above sets the answerer, and a new kind has to do so too, because it is dereferenced
  // here.
  QZ_LOG_INFO(kConfirmerLogTarget, "[confirm] confirmations are answered by {}", answerer->describe());
  return std::make_shared<Confirmer>(std::move(answerer));
}

boost::asio::awaitable<ConfirmOutcome> Confirmer::confirm(ConfirmRequest request) const {
  ConfirmRequest safe = make_request_display_safe(std::move(request));
  // Copied now because the request is moved into answer, and the log line needs the title
  // afterwards.
  const std::string title = safe.title;
  // Held here: the confirmer may be dropped while the person decides.
  const std::shared_ptr<ConfirmAnswerer> answerer = answerer_;
  const ConfirmOutcome outcome = co_await answerer->answer(std::move(safe));
  QZ_LOG_INFO(confirmer_detail::kConfirmerLogTarget, "[confirm] \"{}\": {}", title, outcome_name(outcome));
  co_return outcome;
}

}  // namespace qz::confirm
