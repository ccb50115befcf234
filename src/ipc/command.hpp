#pragma once
// Declaring IPC commands. A command is an ordinary function; its row in the
// command table pairs it with its name, owning subsystem and parameters:
//
//   table.add(sync_command("was_clean_shutdown", 1, &was_clean_shutdown,
//                          state<StartupFlags>("flags")));
//   table.add(async_command("get_session", 17, &get_session,
//                           state<AppState>("state"), arg<std::string>("sessionId")));
//
// A synchronous command returns its result directly; an asynchronous one is a
// coroutine returning boost::asio::awaitable of it. The result may be void
// (answers null), a value (encoded as JSON), or a Result/std::expected whose
// error is a message text, an AppError (answered with its display text) or a
// structured error record (answered as a JSON object).

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "ipc/command_descriptor.hpp"
#include "ipc/parameters.hpp"

namespace qz::ipc {
namespace detail {

template <class T>
concept ExpectedLike = requires(T t) {
  typename T::value_type;
  typename T::error_type;
  { t.has_value() } -> std::convertible_to<bool>;
  t.error();
};

template <class E>
json::Value error_value(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return json::Value(std::string(std::string_view(error)));
  } else if constexpr (std::is_same_v<E, AppError>) {
    return json::Value(error.display());
  } else {
    return json::encode(error);
  }
}

template <class R>
CommandOutcome to_outcome(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (ExpectedLike<Plain>) {
    if (!result.has_value()) return CommandOutcome(std::unexpect, error_value(result.error()));
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return CommandOutcome(json::Value());
    } else {
      return CommandOutcome(json::encode(*result));
    }
  } else {
    return CommandOutcome(json::encode(result));
  }
}

template <class Fn, class Args>
CommandOutcome call_sync(Fn& fn, Args&& args) {
  using R = decltype(std::apply(fn, std::forward<Args>(args)));
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::forward<Args>(args));
    return CommandOutcome(json::Value());
  } else {
    return to_outcome(std::apply(fn, std::forward<Args>(args)));
  }
}

template <class Fn, class... Params>
CommandTask run_async_command(IpcMessage message, Fn fn, std::tuple<Params...> params) {
  const ArgumentRequest request{message.command, message};
  auto args = extract_parameters(request, params);
  if (!args) co_return CommandOutcome(std::unexpect, json::Value(std::move(args).error()));
  using Awaitable = decltype(std::apply(fn, std::move(*args)));
  using R = typename Awaitable::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await std::apply(fn, std::move(*args));
    co_return CommandOutcome(json::Value());
  } else {
    co_return to_outcome(co_await std::apply(fn, std::move(*args)));
  }
}

template <class Fn>
CommandTask run_parameterless_async_command(Fn fn) {
  using R = typename decltype(fn())::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await fn();
    co_return CommandOutcome(json::Value());
  } else {
    co_return to_outcome(co_await fn());
  }
}

CommandTask not_implemented_task(std::string name);

}  // namespace detail

template <class Fn, class... Params>
CommandDescriptor sync_command(std::string name, int subsystem, Fn fn, Params... params) {
  CommandDescriptor row{std::move(name), subsystem, CommandMode::kSynchronous, sizeof...(Params) > 0, {}, {}};
  row.run_sync = [fn = std::move(fn), params = std::tuple<Params...>(params...)](IpcCall&& call) mutable {
    const ArgumentRequest request{call.message.command, call.message};
    auto args = extract_parameters(request, params);
    if (!args) {
      call.reply.reject(json::Value(std::move(args).error()));
      return;
    }
    call.reply.answer(detail::call_sync(fn, std::move(*args)));
  };
  return row;
}

template <class Fn, class... Params>
CommandDescriptor async_command(std::string name, int subsystem, Fn fn, Params... params) {
  CommandDescriptor row{std::move(name), subsystem, CommandMode::kAsynchronous, sizeof...(Params) > 0, {}, {}};
  if constexpr (sizeof...(Params) == 0) {
    // The task captures nothing of the call: the message is released at once.
    row.make_task = [fn = std::move(fn)](IpcMessage&&) { return detail::run_parameterless_async_command(fn); };
  } else {
    row.make_task = [fn = std::move(fn), params = std::tuple<Params...>(params...)](IpcMessage&& message) {
      return detail::run_async_command(std::move(message), fn, params);
    };
  }
  return row;
}

// A command whose subsystem is not built yet: answers "NOT_IMPLEMENTED: <name>".
CommandDescriptor not_implemented_command(std::string name, int subsystem, CommandMode mode,
                                          bool takes_parameters = true);

}  // namespace qz::ipc
