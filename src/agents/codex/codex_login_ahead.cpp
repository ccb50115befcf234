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

struct QuestionAhead {
  std::string path;
  std::string search_path;
  fs::FileStamp stamp;
  Clock::time_point asked;
  std::shared_future<bool> signed_in;
};

sync::Guarded<std::vector<QuestionAhead>>& questions_ahead() {
  static auto* questions = new sync::Guarded<std::vector<QuestionAhead>>();
  return *questions;
}

void forget_stale(std::vector<QuestionAhead>& questions, Clock::time_point now) {
  std::erase_if(questions, [now](const QuestionAhead& question) { return now - question.asked > kAnswerAge; });
}

// The first question asked ahead for this very file, taken out of the list.
std::optional<std::shared_future<bool>> take_question(const std::string& path, const std::string& search_path,
                                                      const fs::FileStamp& stamp) {
  auto questions = questions_ahead().lock();
  forget_stale(*questions, Clock::now());
  for (auto at = questions->begin(); at != questions->end(); ++at) {
    if (at->path == path && at->search_path == search_path && at->stamp == stamp) {
      auto answer = std::move(at->signed_in);
      questions->erase(at);
      return answer;
    }
  }
  return std::nullopt;
}

// Whether the question asked ahead answered "signed in" within `limit`; a
// question that never ran (its job failed, or no thread took it in time)
// counts as no answer.
bool answered_signed_in(const std::shared_future<bool>& answer, std::chrono::milliseconds limit) {
  try {
    return answer.wait_for(limit) == std::future_status::ready && answer.get();
  } catch (const std::future_error&) {
    return false;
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
  auto answer = std::make_shared<std::promise<bool>>();
  QuestionAhead question{.path = path,
                         .search_path = env.search_path,
                         .stamp = *stamp,
                         .asked = Clock::now(),
                         .signed_in = answer->get_future().share()};
  {
    auto questions = questions_ahead().lock();
    forget_stale(*questions, question.asked);
    if (questions->size() >= kMaxWaiting) questions->erase(questions->begin());
    questions->push_back(std::move(question));
  }
  try {
    rt::BlockingPool::shared().submit([answer, path, env] {
      auto probed = probe_codex_login_status(path, env);
      answer->set_value(probed.has_value() && *probed);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the start, finding no answer in time, asks itself.
  }
}

Result<bool, std::string> codex_login_status_for_start(const std::string& path,
                                                       const agents::CliEnvironment& env) {
  using namespace codex_login_ahead_detail;
  if (const auto stamp = fs::stamp_target(path)) {
    if (auto asked = take_question(path, env.search_path, *stamp);
        asked && answered_signed_in(*asked, env.probe_time_limit + kQuestionStart)) {
      return true;
    }
  }
  return probe_codex_login_status(path, env);
}

}  // namespace qz::agents::codex
