#pragma once
// A synchronous command whose body blocks (git, file walks): its arguments
// are decoded on the calling thread, then the body runs on the blocking
// pool and the reply is answered there, so the bridge thread is never held.
//
//   ipc::blocking_command("get_git_log", &read_log_command, arg<std::string>("projectPath"))

#include <string>
#include <tuple>

#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"

namespace qz::ipc {

template <class Fn, class... Params>
CommandBinding blocking_command(std::string name, Fn fn, Params... params) {
  CommandBinding binding{std::move(name), CommandMode::kSynchronous, {}, {}};
  binding.run_sync = [fn = std::move(fn), params = std::tuple<Params...>(params...)](IpcCall&& call) {
    const ArgumentRequest request{call.message.command, call.message};
    auto args = extract_parameters(request, params);
    if (!args) {
      call.reply.reject(json::Value(std::move(args).error()));
      return;
    }
    rt::BlockingPool::shared().submit([fn, args = std::move(*args), reply = call.reply]() mutable {
      try {
        reply.answer(detail::call_sync(fn, std::move(args)));
      } catch (...) {
        // The pool reports the panic; the caller still gets an answer.
        if (!reply.is_answered()) reply.reject(json::Value("task panicked"));
        throw;
      }
    });
  };
  return binding;
}

}  // namespace qz::ipc
