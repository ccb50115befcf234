#pragma once
// What a session's agent start is given of the project-context tools: the
// tool server's entry and the instruction text that comes with it.

#include <string>
#include <string_view>

namespace qz::project_context {

// What the agent's start is told of the project-context tools.
inline constexpr std::string_view kContextToolInstructions =
    "Quillarbor Project Context is available in this session. Before planning or editing, call "
    "quillarbor_project_context_query with the phase (plan, lookup, impact, or verification), a short restatement of "
    "the task, and any paths or symbols you expect to touch. It returns bounded, cited facts or nothing; an empty "
    "result means no stored knowledge, not approval. When you finish and have learned a durable operational fact, "
    "constraint, decision, or landmine a future session would need, call quillarbor_project_context_report with the "
    "claim and the evidence that supports it. Do not report task narration, generic programming knowledge, guesses, "
    "user secrets, or facts Project Context already cited. No user approval is involved.";

// The session's project-context tool server for the agent's start.
struct ContextServerEntry {
  std::string name = {};
  std::string url = {};
};

}  // namespace qz::project_context
