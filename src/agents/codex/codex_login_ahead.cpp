#include "agents/codex/codex_login_ahead.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "agents/codex/codex_cli.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::agents::codex {
namespace codex_login_ahead_detail {

using Clock = std::chrono::steady_clock;

// Long enough for a create whose worktree takes a while to make; an answer
// older than that is asked again.
constexpr std::chrono::seconds kAnswerAge{30};
// Creates refused after their look-up leave their questions behind; the
// oldest go first.
constexpr std::size_t kMaxWaiting = 8;

// The sign-in answer of one question asked ahead, for whoever takes it.
using Answer = std::shared_future<Result<bool, std::string>>;

struct QuestionAhead {
  std::string path;
  std::string search_path;
  fs::FileStamp stamp;
  Clock::time_point asked;
  Answer answer;
};

sync::Guarded<std::vector<QuestionAhead>>& questions_ahead() {
  static auto* questions = new sync::Guarded<std::vector<QuestionAhead>>();
  return *questions;
}

void forget_stale(std::vector<QuestionAhead>& questions, Clock::time_point now) {
  std::erase_if(questions, [now](const QuestionAhead& question) { return now - question.asked > kAnswerAge; });
}

// The first question asked ahead for this very file, taken out of the list.
std::optional<Answer> take_question(const std::string& path, const std::string& search_path,
                                    const fs::FileStamp& stamp) {
  auto questions = questions_ahead().lock();
  forget_stale(*questions, Clock::now());
  for (auto at = questions->begin(); at != questions->end(); ++at) {
    if (at->path == path && at->search_path == search_path && at->stamp == stamp) {
      auto answer = std::move(at->answer);
      questions->erase(at);
      return answer;
    }
  }
  return std::nullopt;
}

// The answer of the question asked ahead when it came within `limit` and is
// one a start takes: "signed in", or a question that failed (a CLI that did
// not answer in time would only keep the start waiting as long again). A
// question that never ran (its job failed, or no thread took it in time)
// counts as no answer.
std::optional<Result<bool, std::string>> taken_answer(const Answer& answer, std::chrono::milliseconds limit) {
  try {
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    const auto& answered = answer.get();
    if (answered.has_value() && !*answered) return std::nullopt;
    return answered;
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Beyond the question's own limit, a second for its start and its reaping.
constexpr std::chrono::seconds kQuestionStart{1};

}  // namespace codex_login_ahead_detail

void ask_codex_login_status_ahead(const std::string& path, const agents::CliEnvironment& env) {
  using namespace codex_login_ahead_detail;
  // Stamped before the run: a file replaced while it runs no longer matches.
  const auto stamp = fs::stamp_target(path);
  if (!stamp) return;
  auto answer = std::make_shared<std::promise<Result<bool, std::string>>>();
  QuestionAhead question{.path = path,
                         .search_path = env.search_path,
                         .stamp = *stamp,
                         .asked = Clock::now(),
                         .answer = answer->get_future().share()};
  {
    auto questions = questions_ahead().lock();
    forget_stale(*questions, question.asked);
    if (questions->size() >= kMaxWaiting) questions->erase(questions->begin());
    questions->push_back(std::move(question));
  }
  try {
    rt::BlockingPool::shared().submit([answer, path, env] {
      answer->set_value(probe_codex_login_status(path, env));
    });
  } catch (const std::system_error&) {
    // No thread to be had: the start, finding no answer in time, asks itself.
  }
}

Result<bool, std::string> codex_login_status_for_start(const std::string& path,
                                                       const agents::CliEnvironment& env) {
  using namespace codex_login_ahead_detail;
  if (const auto stamp = fs::stamp_target(path)) {
    if (auto asked = take_question(path, env.search_path, *stamp)) {
      if (auto answered = taken_answer(*asked, env.probe_time_limit + kQuestionStart)) return std::move(*answered);
    }
  }
  return probe_codex_login_status(path, env);
}

}  // namespace qz::agents::codex
