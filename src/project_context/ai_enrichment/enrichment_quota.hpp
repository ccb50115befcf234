#pragma once
// The daily token budget of AI enrichment, kept in the store's usage rows:
// a call reserves its tokens before it starts (against the limit of the
// whole project for the current UTC day) and gives back what it did not use
// once it has settled. Blocking.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

// True when the tokens were added to today's row, false when they would pass
// the limit.
Result<bool, ProjectContextError> reserve_ai_tokens(ContextStore& store, std::string_view project_key,
                                                    std::string_view workspace_key, std::uint32_t tokens,
                                                    std::uint32_t daily_limit);
Result<void, ProjectContextError> refund_ai_tokens(ContextStore& store, std::string_view project_key,
                                                   std::string_view workspace_key, std::uint32_t tokens);
// Today's tokens of the whole project.
[[nodiscard]] std::uint64_t ai_tokens_used_today(ContextStore& store, std::string_view project_key);

}  // namespace qz::project_context
