#pragma once
// The question a person answers before an approval is stored: every value
// the approval binds, each written so that it reads as one value (texts as
// JSON string literals, numbers and digests bare), and refused when the
// stored record does not bind what it claims to. Pure.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestration/store/native_approval_read.hpp"

namespace qz::orchestration {

// What a merge approval is about, as the project checkout has it now.
struct MergeFrontier {
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;

  friend bool operator==(const MergeFrontier&, const MergeFrontier&) = default;
};

struct NativeApprovalPrompt {
  std::string title;
  std::string message;
  std::string approve_label;
  std::string cancel_label = "Cancel";
};

// The text as a JSON string literal: quotation mark and reverse solidus
// escaped, \b \t \n \f \r, other characters below U+0020 as \u00xx.
[[nodiscard]] std::string encode_native_approval_field(std::string_view text);

// Request errors ("Invalid orchestration request: ..."): "approval {} is {},
// not pending", "native approval is missing stepId|attempt|bindingKey",
// "approval {} has an invalid durable request binding", the kind's own.
Result<NativeApprovalPrompt> build_native_approval_prompt(const NativeApprovalView& view,
                                                          const std::optional<MergeFrontier>& frontier);

}  // namespace qz::orchestration
