#pragma once
// How the session, history, git-write and worktree commands keep the
// project-context engine informed without depending on it. Best effort:
// nothing here fails or waits for the engine's work, and a switched-off or
// shut-down engine is left alone. Synchronous, any thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

// Asks for a refresh of every registered workspace of the project the path
// belongs to (deferred: due 750 ms later; immediate: due now). A blank path,
// an unresolvable one or an unregistered project changes nothing.
void notify_project_context_change(PromptContextEngine& engine, RefreshTrigger trigger,
                                   std::string_view project_path);

// The same on the blocking pool (finding the project's scope may run git);
// nothing without an engine.
boost::asio::awaitable<void> refresh_project_context(std::shared_ptr<PromptContextEngine> engine,
                                                     RefreshTrigger trigger, std::string project_path);

// The workspace's (change generation, code) pair, when the engine has one.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint8_t>> lookup_context_session_entry(
    PromptContextEngine& engine, std::string_view workspace_key);

// The change generation a packet compilation uses: the entry's number when
// its code's lowest bit is set, else 0.
[[nodiscard]] std::uint64_t workspace_change_generation(PromptContextEngine& engine, std::string_view workspace_key);

[[nodiscard]] bool context_session_seen(PromptContextEngine& engine, std::string_view session_id);

// A blank id changes nothing. With 64 entries held, a new id first removes
// the smallest one in byte order.
void remember_context_session(PromptContextEngine& engine, std::string_view session_id);

// Called when the session gives back its lease: a later start of the same
// session is told about the tools again unless that start marks it itself.
void forget_context_session(PromptContextEngine& engine, std::string_view session_id);

}  // namespace qz::project_context
