#pragma once
// Answers a confirmation by running a program: the confirm program named in
// QUILLARBOR_CONFIRM_PROGRAM (the request as JSON on its standard input), or
// a desktop dialog tool (the texts as arguments). Exit code 0 confirms, 1
// cancels; any other code or a signal is kClosedUnexpectedly. A program that
// cannot be started gives kUnavailable.
//
// The program runs contained (process/contained_run.hpp), with standard
// output and error discarded. When the request's wait ends first, the
// program's whole session is killed and reaped, and the outcome is
// kUnavailable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/confirm/confirm_answerer.hpp"
#include "platform/process/child_process.hpp"

namespace qz::confirm {

struct AnswerProgramRun {
  std::vector<std::string> argv;          // argv[0] is the program's path
  std::optional<std::string> stdin_text;  // none: standard input from /dev/null
};

using AnswerProgramCommand = std::function<AnswerProgramRun(const ConfirmRequest&)>;

class ProgramAnswerer final : public ConfirmAnswerer {
 public:
  ProgramAnswerer(std::string description, AnswerProgramCommand command)
      : description_(std::move(description)), command_(std::move(command)) {}

  boost::asio::awaitable<ConfirmOutcome> answer(ConfirmRequest request) override;
  [[nodiscard]] std::string describe() const override { return description_; }

 private:
  std::string description_;
  AnswerProgramCommand command_;
};

// 0 -> kConfirmed, 1 -> kCancelled, anything else -> kClosedUnexpectedly.
[[nodiscard]] ConfirmOutcome outcome_of_exit(const process::ExitStatus& status);

// The confirm program: run with no arguments, the request's JSON
// (confirm_wire.hpp) and a line feed on its standard input.
[[nodiscard]] std::shared_ptr<ConfirmAnswerer> make_confirm_program_answerer(std::filesystem::path program);

}  // namespace qz::confirm
