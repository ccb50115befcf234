/*
 * Works out what one member turn used from the reports seen during it. Reports with figures go
 * through observe, which keeps the first, the latest and a running sum of their shares. At the
 * turn's end close prefers the end's own figures, else derives the turn from those three, and
 * clears them for the next turn.
 */
#include "team/economics/team_turn_usage_tally.hpp"

#include <cstdint>

namespace qz::team {

namespace {

using Count = std::optional<std::uint64_t>;
using Field = Count TeamUsageObservation::*;

bool has_figures(const TeamUsageObservation& usage) {
  return usage.input_total || usage.output_total || usage.reasoning_total || usage.input_delta || usage.output_delta ||
         usage.reasoning_delta || usage.cached_input_delta;
}

// Two absent figures stay absent, so an unknown amount is not turned into 0; a sum too large stops
// at the maximum.
Count plus(Count sum, Count more) {
  if (!more) return sum;
  if (!sum) return more;
  return *sum > UINT64_MAX - *more ? UINT64_MAX : *sum + *more;
}

// The turn's share of one figure: the running total's growth since before
// the turn's first report, when that report gives both its total and its
// own share and the totals only grow; else the sum of the reports' shares.
Count turn_share(const TeamUsageObservation& first, const TeamUsageObservation& latest,
                 const TeamUsageObservation& summed, Field total, Field delta) {
  // A first total of 1,000 with a share of 200 puts the count before the turn at 800. A latest
  // total of 1,500 then gives 700, even if a report in between was missed.
  const Count before = first.*total && first.*delta && *(first.*total) >= *(first.*delta)
                           ? Count(*(first.*total) - *(first.*delta))
                           : std::nullopt;
  if (before && latest.*total && *(latest.*total) >= *before) return *(latest.*total) - *before;
  return summed.*delta;
}

}  // namespace

void TeamTurnUsageTally::observe(const TeamUsageObservation& report) {
  // An empty report kept as first or latest would hide the totals that turn_share needs.
  if (!has_figures(report)) return;
  if (!first_) first_ = report;
  latest_ = report;
  if (!summed_) summed_.emplace();
  summed_->input_delta = plus(summed_->input_delta, report.input_delta);
  summed_->output_delta = plus(summed_->output_delta, report.output_delta);
  summed_->reasoning_delta = plus(summed_->reasoning_delta, report.reasoning_delta);
  summed_->cached_input_delta = plus(summed_->cached_input_delta, report.cached_input_delta);
}

std::optional<TeamUsageObservation> TeamTurnUsageTally::close(std::optional<TeamUsageObservation> reported) {
  std::optional<TeamUsageObservation> turn;
  if (reported && has_figures(*reported)) {
    turn = std::move(reported);
  } else if (first_) {
    TeamUsageObservation share;
    share.input_total = latest_->input_total;
    share.output_total = latest_->output_total;
    share.reasoning_total = latest_->reasoning_total;
    share.input_delta =
        turn_share(*first_, *latest_, *summed_, &TeamUsageObservation::input_total, &TeamUsageObservation::input_delta);
    share.output_delta = turn_share(*first_, *latest_, *summed_, &TeamUsageObservation::output_total,
                                    &TeamUsageObservation::output_delta);
    share.reasoning_delta = turn_share(*first_, *latest_, *summed_, &TeamUsageObservation::reasoning_total,
                                       &TeamUsageObservation::reasoning_delta);
    // Cached input has no running total to compare, so the summed shares are the only source.
    share.cached_input_delta = summed_->cached_input_delta;
    // Without this flag record_member_usage would skip the deltas and not count the turn.
    share.counts_turn = true;
    turn = share;
  } else {
    turn = std::move(reported);
  }
  reset();
  return turn;
}

void TeamTurnUsageTally::reset() {
  first_.reset();
  latest_.reset();
  summed_.reset();
}

}  // namespace qz::team
