/*
 * Builds the error values that a failed restore answers with. A refusal looks up its fixed
 * sentence by code in one switch, which also decides whether the caller's detail survives. A
 * failed git step has no fixed sentence, so its message is formatted from the step and its detail
 * is kept as given.
 */
#include "worktree/checkpoint/studio_restore_records.hpp"

#include <fmt/core.h>

#include "core/panic/panic.hpp"

namespace qz::worktree {

namespace studio_restore_records_detail {

struct RefusalText {
  std::string_view message;
  bool carries_detail;
};

RefusalText refusal_text(StudioRestoreCode code) {
  switch (code) {
    case StudioRestoreCode::kNotARepo:
      return {"This folder is not a Git repository.", false};
    case StudioRestoreCode::kNotAnIsolatedWorkspace:
      return {"Going back only works inside an isolated Quillarbor workspace, never in your main checkout.", false};
    case StudioRestoreCode::kNoTargetSelected:
      return {"No checkpoint was selected.", false};
    case StudioRestoreCode::kUnknownTarget:
      return {"That checkpoint does not exist in this workspace.", true};
    case StudioRestoreCode::kUnreachableTarget:
      return {"That checkpoint is not part of this workspace's history.", true};
    case StudioRestoreCode::kOperationInProgress:
      return {"A merge is still being resolved. Finish or cancel it before going back.", true};
    case StudioRestoreCode::kNothingToRestore:
      return {"Nothing to restore \xE2\x80\x94 your files already match that checkpoint.", false};
    case StudioRestoreCode::kGitFailed:
      break;
  }
  // Reached by kGitFailed and by a value that matches no case, since the switch has no default: a
  // new code needs its own case above.
  QZ_PANIC("a gitFailed restore error needs its step: use studio_restore_git_failed");
}

}  // namespace studio_restore_records_detail

StudioRestoreError studio_restore_refusal(StudioRestoreCode code, std::string detail) {
  const auto text = studio_restore_records_detail::refusal_text(code);
  // With the detail "abc", kUnknownTarget keeps "abc" while kNotARepo answers an empty string.
  return StudioRestoreError{.code = code,
                            .message = std::string(text.message),
                            .detail = text.carries_detail ? std::move(detail) : std::string()};
}

StudioRestoreError studio_restore_git_failed(std::string_view step, std::string detail) {
  // The step has to read on after "couldn't": "reserve this workspace" gives "Git couldn't reserve
  // this workspace."
  return StudioRestoreError{.code = StudioRestoreCode::kGitFailed,
                            .message = fmt::format("Git couldn't {}.", step),
                            .detail = std::move(detail)};
}

}  // namespace qz::worktree
