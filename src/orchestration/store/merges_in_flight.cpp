#include "orchestration/store/merges_in_flight.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"

namespace qz::orchestration {

bool WriterMergesInFlight::begin(std::string_view run_id) { return runs_.lock()->emplace(run_id).second; }

void WriterMergesInFlight::finish(std::string_view run_id) {
  auto runs = runs_.lock();
  if (const auto found = runs->find(run_id); found != runs->end()) runs->erase(found);
}

bool WriterMergesInFlight::contains(std::string_view run_id) { return runs_.lock()->contains(run_id); }

Result<void> refuse_while_merging(WriterMergesInFlight& merges, std::string_view run_id) {
  if (!merges.contains(run_id)) return {};
  return fail(
      AppError::database(fmt::format("A writer merge of run {} is in progress; retry when it finishes", run_id)));
}

}  // namespace qz::orchestration
