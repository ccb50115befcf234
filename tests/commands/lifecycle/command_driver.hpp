#pragma once
// Runs one command row of a table as the shell would: a synchronous row on
// the calling thread (a blocking one answers from the blocking pool, waited
// for up to 20 s), an asynchronous one as a task on a private io_context
// driven until it answers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json/parse.hpp"
#include "ipc/command_table.hpp"
#include "ipc/ipc_call.hpp"
#include "ipc/subsystem.hpp"

namespace qz::commands::command_testing {

// Binds the subsystem's commands into `table`, each under a row of its own
// kind (the command list's rows are checked by the lib tests).
inline void bind_subsystem(ipc::CommandTable& table, const ipc::Subsystem& subsystem) {
  for (const auto& binding : subsystem.commands) {
    table.add(ipc::CommandDescriptor{binding.name, 0, binding.kind, true, {}, {}});
    auto bound = table.bind(binding);
    EXPECT_TRUE(bound.has_value()) << bound.error();
  }
}

inline ipc::CommandOutcome run_command(const ipc::CommandTable& table, const shell::ApplicationHandle& app,
                                       std::string_view name, std::string_view json_args = "{}",
                                       std::string label = "main") {
  const ipc::CommandDescriptor* row = table.find(name);
  EXPECT_NE(row, nullptr) << name;
  if (row == nullptr) return ipc::CommandOutcome(std::unexpect, json::Value("no such command"));
  ipc::IpcMessage message{std::string(name), json::parse(json_args).value(), {std::move(label), app}};
  std::optional<ipc::CommandOutcome> outcome;
  if (row->mode == ipc::CommandMode::kSynchronous) {
    auto answer = std::make_shared<std::promise<ipc::CommandOutcome>>();
    row->run_sync(ipc::IpcCall{std::move(message),
                               ipc::IpcReply([answer](ipc::CommandOutcome o) { answer->set_value(std::move(o)); }),
                               std::nullopt});
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready) outcome = future.get();
  } else {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, row->make_task(std::move(message)), [&](std::exception_ptr error, ipc::CommandOutcome o) {
      if (error) std::rethrow_exception(error);
      outcome = std::move(o);
    });
    io.run();
  }
  EXPECT_TRUE(outcome.has_value()) << name << " did not answer";
  return outcome ? std::move(*outcome) : ipc::CommandOutcome(std::unexpect, json::Value("no answer"));
}

}  // namespace qz::commands::command_testing
