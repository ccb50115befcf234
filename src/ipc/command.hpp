#pragma once
// Declaring IPC commands. A command is an ordinary function; a subsystem binds
// it to its name and parameters, and the command list (lib/command_list.cpp)
// gives it its owning subsystem and mode:
//
//   ipc::command("was_clean_shutdown", &was_clean_shutdown, state<StartupFlags>("flags"))
//   ipc::command("get_session", &get_session, state<AppState>("state"), arg<std::string>("sessionId"))
//
// A synchronous command returns its result directly; an asynchronous one is a
// coroutine returning boost::asio::awaitable of it. Which one a handler is
// follows from its return type; binding it to a list row of the other mode
// fails at start-up. The result may be void (answers null), a value (encoded
// as JSON), or a Result/std::expected whose error is a message text, an
// AppError (answered with its display text) or a structured error record
// (answered as a JSON object).
//
// sync_command / async_command build a whole table row without the list; the
// ipc tests use them for names the list does not hold.

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "ipc/command_binding.hpp"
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

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class Executor>
struct IsAwaitable<boost::asio::awaitable<T, Executor>> : std::true_type {};

// Whether `fn` called with the extracted parameters is a coroutine.
template <class Fn, class... Params>
constexpr bool kReturnsAwaitable =
    IsAwaitable<std::invoke_result_t<Fn&, typename Params::value_type&&...>>::value;

template <class Fn, class... Params>
std::function<void(IpcCall&&)> make_sync_runner(Fn fn, Params... params) {
  return [fn = std::move(fn), params = std::tuple<Params...>(params...)](IpcCall&& call) mutable {
    const ArgumentRequest request{call.message.command, call.message};
    auto args = extract_parameters(request, params);
    if (!args) {
      call.reply.reject(json::Value(std::move(args).error()));
      return;
    }
    call.reply.answer(call_sync(fn, std::move(*args)));
  };
}

template <class Fn, class... Params>
std::function<CommandTask(IpcMessage&&)> make_task_factory(Fn fn, Params... params) {
  if constexpr (sizeof...(Params) == 0) {
    // The task captures nothing of the call: the message is released at once.
    return [fn = std::move(fn)](IpcMessage&&) { return run_parameterless_async_command(fn); };
  } else {
    return [fn = std::move(fn), params = std::tuple<Params...>(params...)](IpcMessage&& message) {
      return run_async_command(std::move(message), fn, params);
    };
  }
}

}  // namespace detail

template <class Fn, class... Params>
CommandBinding command(std::string name, Fn fn, Params... params) {
  CommandBinding binding{std::move(name), CommandMode::kSynchronous, {}, {}};
  if constexpr (detail::kReturnsAwaitable<Fn, Params...>) {
    binding.kind = CommandMode::kAsynchronous;
    binding.make_task = detail::make_task_factory(std::move(fn), params...);
  } else {
    binding.run_sync = detail::make_sync_runner(std::move(fn), params...);
  }
  return binding;
}

// An asynchronous command whose task starts on a blocking-pool thread, or
// on the calling thread (see CommandDescriptor::task_start).
inline CommandBinding starting_on_blocking_pool(CommandBinding binding) {
  if (binding.kind == CommandMode::kAsynchronous) binding.task_start = TaskStart::kOnBlockingPool;
  return binding;
}
inline CommandBinding starting_in_place(CommandBinding binding) {
  if (binding.kind == CommandMode::kAsynchronous) binding.task_start = TaskStart::kInPlace;
  return binding;
}

template <class Fn, class... Params>
CommandDescriptor sync_command(std::string name, int subsystem, Fn fn, Params... params) {
  CommandDescriptor row{std::move(name), subsystem, CommandMode::kSynchronous, sizeof...(Params) > 0, {}, {}};
  row.run_sync = detail::make_sync_runner(std::move(fn), params...);
  return row;
}

template <class Fn, class... Params>
CommandDescriptor async_command(std::string name, int subsystem, Fn fn, Params... params) {
  CommandDescriptor row{std::move(name), subsystem, CommandMode::kAsynchronous, sizeof...(Params) > 0, {}, {}};
  row.make_task = detail::make_task_factory(std::move(fn), params...);
  return row;
}

// A command whose subsystem is not built yet: answers "NOT_IMPLEMENTED: <name>".
CommandDescriptor not_implemented_command(std::string name, int subsystem, CommandMode mode,
                                          bool takes_parameters = true);

}  // namespace qz::ipc
