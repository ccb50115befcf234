/*
 * Defines the scoped enums used by browser-proof records and, for each one, a json::EnumTraits
 * specialisation that pairs its enumerators with their JSON text. Records hold the enum value, and
 * the included codec header supplies the EnumTraits and EnumName templates that the tables fill
 * in. The enums sit in browser_proof, while the specialisations follow at global scope under
 * qualified names. The two halves are matched by hand, so a new enumerator needs its own pair in
 * the matching table. Everything here is compile-time data, with no state and no order of calls.
 */
#pragma once
// The closed vocabularies of stored browser-proof documents, each a JSON
// string of one exact spelling (the single-member object form {"smoke":null}
// is read too). Spellings are listed in their declared order, which is also
// the order an unknown value's message lists them in.

#include <array>

#include "core/json/enum_codec.hpp"

namespace qz::browser_proof {

// Stored documents carry the text from the names table, not the number, so reordering these does
// not change what an existing document means. It does change the value that `= {}` gives, which is
// the enumerator numbered 0, here kSmoke.
enum class BpRunType { kSmoke, kChangedArea, kFull, kReleaseGate, kDiscovery, kVisualDiscovery, kRecheckFindings };
// One enum covers both progress and result: the first seven values (0 to 6) name stages of a run
// and the last five (7 to 11) name ways it ended. A stage inserted before kPassed moves kPassed
// from 7 to 8, so compare by name and not by number.
enum class BpRunStatus {
  kQueued,
  kPreparing,
  kCheckingGateway,
  kStartingEnvironment,
  kLoggingIn,
  kRunningJourney,
  kCapturingEvidence,
  kPassed,
  kFailed,
  kBlocked,
  kCancelled,
  kTimedOut
};
// kUnknown is a real stored value, "unknown", and differs from having no class at all, which the
// evidence records express with an empty optional. It is numbered 7, so a value-initialised class
// is kAuth and not kUnknown.
enum class BpFailureClass { kAuth, kNetwork, kUiLocator, kAssertion, kTimeout, kConsoleError, kGateway, kUnknown };
// Also used for a whole report's overall status, so a change here affects both levels. kPassed is
// 0 and is therefore what a default-constructed record holds until its status is set.
enum class BpJourneyOutcome { kPassed, kFailed, kBlocked };
// Differs from the journey outcome in its third value: a step can be skipped but not blocked, and
// a journey can be blocked but not skipped. The two cannot be mapped onto each other by number,
// since 2 means something different in each.
enum class BpStepOutcome { kPassed, kFailed, kSkipped };
// Says what sort of event was recorded, while the category below is a separate vocabulary.
// Screenshot, console and network occur in both with different numbers (kConsole is 2 here and 5
// there), so never cast between them.
enum class BpRunStepEventKind { kInfo, kScreenshot, kConsole, kNetwork, kPass, kFail };
enum class BpRunStepEventCategory { kBrowser, kShell, kFile, kGateway, kNetwork, kConsole, kScreenshot, kOther };
// The order follows a finding from new to done, but kReopened (8) and kWaived (9) come after kDone
// (7). A test such as "at least kDone" would therefore also take in reopened findings.
enum class BpFindingStatus {
  kNew,
  kTriaged,
  kAssignedToAgent,
  kFixInProgress,
  kAwaitingCommit,
  kAwaitingProof,
  kVerified,
  kDone,
  kReopened,
  kWaived
};
enum class BpCommitLinkConfidence { kConfirmed, kTentative };
// The most severe value has the lowest number: kBlocking is 0 and kInfo is 4. Sorting upwards puts
// blocking findings first, and "at least high" has to be written as `<= kHigh`.
enum class BpFindingSeverity { kBlocking, kHigh, kMedium, kLow, kInfo };
// Steps that act on the page come first (0 to 7), then the four expectations (8 to 11), then the
// wait. Nothing in the type enforces this grouping, so code that needs it should name the
// operations.
enum class BpContractStepOp {
  kGoto,
  kLogin,
  kClick,
  kFill,
  kSelect,
  kPress,
  kCheck,
  kUncheck,
  kExpectVisible,
  kExpectHidden,
  kExpectText,
  kExpectUrl,
  kWaitFor
};
enum class BpLocatorKind { kTestid, kRole, kLabel, kPlaceholder, kText, kCss };
// Numbered from high to low, so kHigh is 0 and a smaller number means more confidence. The risk
// levels below run the other way.
enum class BpStepConfidence { kHigh, kMedium, kLow };
enum class BpEvidenceStorage { kLocal, kCommitted, kExport };
enum class BpExecutionBackend { kPlaywrightNative, kStableBrowserMcp, kHybrid };
// Value-initialisation gives kPassing, not kNotRun. Code that creates a proof status before there
// is a result has to set kNotRun itself.
enum class BpProofStatus { kPassing, kFailing, kNotRun, kStale, kBlocked };
enum class BpCatalogueLifecycleState { kDraft, kActive, kNeedsInstrumentation, kBlocked, kDeprecated, kRejected };
// Rises with the risk, from kLow at 0 to kCritical at 3, which is the opposite direction to
// BpFindingSeverity. Comparing or casting between the two would turn the scale round.
enum class BpRiskLevel { kLow, kMedium, kHigh, kCritical };
enum class BpDiscoverySource { kCode, kVisual, kChat, kManual };
enum class BpContractStatus { kMissing, kDraft, kCompiled, kStale, kBlocked, kRepairNeeded };
// The values are alternatives and not bit flags: showing both a toast and a dot has its own value,
// 2, and is not made by combining others.
enum class BpNotificationPolicy { kNone, kToast, kToastAndDot };
enum class BpAutoHandoffPolicy { kOff, kDraft, kAutoOpen };
enum class BpRuntimeMode { kProjectIntegrated, kIsolatedRunner };
// kNotChecked is 0, so a default-constructed runtime record says that no check was made, which is
// distinct from kMissing, the runtime having been found absent.
enum class BpRuntimeStatus { kNotChecked, kMissing, kInstalling, kReady, kBroken, kBlocked };
enum class BpPackageManager { kPnpm, kNpm, kYarn, kBun };
enum class BpBrowserEngine { kChromium, kFirefox, kWebkit };
enum class BpCredentialSource { kMcpSecret, kEnvVar, kProjectSecret };
// kForbidden is 0, so a policy that was only value-initialised has the strictest setting. Keep it
// first if the enumerators are ever rearranged.
enum class BpDestructiveActionPolicy { kForbidden, kAllowedWithSafeData, kAllowed };
enum class BpEnvironmentType { kDev, kTest, kProd };
// kHealthy is 0 and kUnknown is 2, so value-initialisation yields healthy. Set kUnknown explicitly
// where no check has been made.
enum class BpHealthStatus { kHealthy, kUnhealthy, kUnknown };

}  // namespace qz::browser_proof

// The specialisations stand outside the namespace above because a qualified specialisation has to
// be declared from a scope that encloses qz::json. Inside the struct, `browser_proof::` still
// resolves, because lookup passes through qz. Each must be visible before the first use of its
// traits, which is why they share a header with the enums.
template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRunType> {
  using E = browser_proof::BpRunType;
  // The element type is given to to_array explicitly because it cannot be deduced from nested
  // braces. The outer braces form the array and each inner pair forms one EnumName entry. The
  // array length is taken from the list, here 7.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kSmoke, "smoke"},
                                                            {E::kChangedArea, "changed-area"},
                                                            {E::kFull, "full"},
                                                            {E::kReleaseGate, "release-gate"},
                                                            {E::kDiscovery, "discovery"},
                                                            {E::kVisualDiscovery, "visual-discovery"},
                                                            {E::kRecheckFindings, "recheck-findings"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRunStatus> {
  using E = browser_proof::BpRunStatus;
  // Twelve entries for twelve enumerators. As to_array counts whatever it is given, leaving one
  // out still yields a valid, shorter array and the compiler does not object here, so compare the
  // two lists by eye after a change.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kQueued, "queued"},
                                                            {E::kPreparing, "preparing"},
                                                            {E::kCheckingGateway, "checking-gateway"},
                                                            {E::kStartingEnvironment, "starting-environment"},
                                                            {E::kLoggingIn, "logging-in"},
                                                            {E::kRunningJourney, "running-journey"},
                                                            {E::kCapturingEvidence, "capturing-evidence"},
                                                            {E::kPassed, "passed"},
                                                            {E::kFailed, "failed"},
                                                            {E::kBlocked, "blocked"},
                                                            {E::kCancelled, "cancelled"},
                                                            {E::kTimedOut, "timed-out"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpFailureClass> {
  using E = browser_proof::BpFailureClass;
  // Spellings are the enumerator names without the leading k, in lower case, with a hyphen between
  // words: kUiLocator becomes "ui-locator". This is a convention and not a computation, so each
  // new string is typed out.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kAuth, "auth"},
                                                            {E::kNetwork, "network"},
                                                            {E::kUiLocator, "ui-locator"},
                                                            {E::kAssertion, "assertion"},
                                                            {E::kTimeout, "timeout"},
                                                            {E::kConsoleError, "console-error"},
                                                            {E::kGateway, "gateway"},
                                                            {E::kUnknown, "unknown"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpJourneyOutcome> {
  using E = browser_proof::BpJourneyOutcome;
  // Changing a spelling is a change of file format: documents already stored with the old text
  // would no longer match an entry in this table.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kPassed, "passed"}, {E::kFailed, "failed"}, {E::kBlocked, "blocked"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpStepOutcome> {
  using E = browser_proof::BpStepOutcome;
  // "passed" and "failed" are also spellings of the journey outcome and the run status. The type
  // of the record's field decides which table applies, so the same text may safely recur across
  // enums.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kPassed, "passed"}, {E::kFailed, "failed"}, {E::kSkipped, "skipped"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRunStepEventKind> {
  using E = browser_proof::BpRunStepEventKind;
  // The results here are "pass" and "fail", not the "passed" and "failed" of the outcome tables.
  // The text of one cannot be read with the other.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kInfo, "info"},
                                                            {E::kScreenshot, "screenshot"},
                                                            {E::kConsole, "console"},
                                                            {E::kNetwork, "network"},
                                                            {E::kPass, "pass"},
                                                            {E::kFail, "fail"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRunStepEventCategory> {
  using E = browser_proof::BpRunStepEventCategory;
  // "other" is an ordinary spelling that a document must contain literally. The table itself does
  // not turn unlisted text into kOther.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kBrowser, "browser"},
                                                            {E::kShell, "shell"},
                                                            {E::kFile, "file"},
                                                            {E::kGateway, "gateway"},
                                                            {E::kNetwork, "network"},
                                                            {E::kConsole, "console"},
                                                            {E::kScreenshot, "screenshot"},
                                                            {E::kOther, "other"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpFindingStatus> {
  using E = browser_proof::BpFindingStatus;
  // The stage names of several words are long, and each must match in full: kAssignedToAgent is
  // written "assigned-to-agent", including the middle word.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kNew, "new"},
                                                            {E::kTriaged, "triaged"},
                                                            {E::kAssignedToAgent, "assigned-to-agent"},
                                                            {E::kFixInProgress, "fix-in-progress"},
                                                            {E::kAwaitingCommit, "awaiting-commit"},
                                                            {E::kAwaitingProof, "awaiting-proof"},
                                                            {E::kVerified, "verified"},
                                                            {E::kDone, "done"},
                                                            {E::kReopened, "reopened"},
                                                            {E::kWaived, "waived"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpCommitLinkConfidence> {
  using E = browser_proof::BpCommitLinkConfidence;
  // A separate scale from the step confidence, with spellings of its own, so "high" is not an
  // entry here.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kConfirmed, "confirmed"}, {E::kTentative, "tentative"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpFindingSeverity> {
  using E = browser_proof::BpFindingSeverity;
  // The entry for kBlocking is "blocking", whereas the status enums use "blocked". The two words
  // are close but belong to different vocabularies.
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kBlocking, "blocking"}, {E::kHigh, "high"}, {E::kMedium, "medium"}, {E::kLow, "low"}, {E::kInfo, "info"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpContractStepOp> {
  using E = browser_proof::BpContractStepOp;
  // The enumerator and its text need not be usable as the same C++ identifier: `goto` is a
  // keyword, and the k prefix is what lets the operation spelled "goto" be an enumerator.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kGoto, "goto"},
                                                            {E::kLogin, "login"},
                                                            {E::kClick, "click"},
                                                            {E::kFill, "fill"},
                                                            {E::kSelect, "select"},
                                                            {E::kPress, "press"},
                                                            {E::kCheck, "check"},
                                                            {E::kUncheck, "uncheck"},
                                                            {E::kExpectVisible, "expect-visible"},
                                                            {E::kExpectHidden, "expect-hidden"},
                                                            {E::kExpectText, "expect-text"},
                                                            {E::kExpectUrl, "expect-url"},
                                                            {E::kWaitFor, "wait-for"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpLocatorKind> {
  using E = browser_proof::BpLocatorKind;
  // kTestid is spelled "testid" as one word. Writing "test-id" by analogy with the hyphenated
  // names elsewhere would not match.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kTestid, "testid"},
                                                            {E::kRole, "role"},
                                                            {E::kLabel, "label"},
                                                            {E::kPlaceholder, "placeholder"},
                                                            {E::kText, "text"},
                                                            {E::kCss, "css"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpStepConfidence> {
  using E = browser_proof::BpStepConfidence;
  // The same three words appear among the severities and risk levels, but their numbers differ:
  // "high" is 0 here, 1 as a severity and 2 as a risk.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kHigh, "high"}, {E::kMedium, "medium"}, {E::kLow, "low"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpEvidenceStorage> {
  using E = browser_proof::BpEvidenceStorage;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kLocal, "local"}, {E::kCommitted, "committed"}, {E::kExport, "export"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpExecutionBackend> {
  using E = browser_proof::BpExecutionBackend;
  // The spelling carries the full name of each backend, so kPlaywrightNative is
  // "playwright-native" and a bare "playwright" is not an entry.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kPlaywrightNative, "playwright-native"},
                                                            {E::kStableBrowserMcp, "stable-browser-mcp"},
                                                            {E::kHybrid, "hybrid"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpProofStatus> {
  using E = browser_proof::BpProofStatus;
  // Uses "passing" and "failing" for a standing state, where a finished run, journey or step uses
  // "passed" and "failed". Converting a result to a proof status therefore needs an explicit
  // mapping.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kPassing, "passing"},
                                                            {E::kFailing, "failing"},
                                                            {E::kNotRun, "not-run"},
                                                            {E::kStale, "stale"},
                                                            {E::kBlocked, "blocked"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpCatalogueLifecycleState> {
  using E = browser_proof::BpCatalogueLifecycleState;
  // "blocked" and "draft" are also contract statuses, but at other positions: kBlocked is 3 here
  // and 4 there. Carry a value across by name.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kDraft, "draft"},
                                                            {E::kActive, "active"},
                                                            {E::kNeedsInstrumentation, "needs-instrumentation"},
                                                            {E::kBlocked, "blocked"},
                                                            {E::kDeprecated, "deprecated"},
                                                            {E::kRejected, "rejected"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRiskLevel> {
  using E = browser_proof::BpRiskLevel;
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kLow, "low"}, {E::kMedium, "medium"}, {E::kHigh, "high"}, {E::kCritical, "critical"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpDiscoverySource> {
  using E = browser_proof::BpDiscoverySource;
  // Four enumerators and four entries. A fifth source would need an addition both here and in the
  // enum above.
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kCode, "code"}, {E::kVisual, "visual"}, {E::kChat, "chat"}, {E::kManual, "manual"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpContractStatus> {
  using E = browser_proof::BpContractStatus;
  // "missing" is a stored state in its own right and so differs from a document that leaves the
  // status out.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kMissing, "missing"},
                                                            {E::kDraft, "draft"},
                                                            {E::kCompiled, "compiled"},
                                                            {E::kStale, "stale"},
                                                            {E::kBlocked, "blocked"},
                                                            {E::kRepairNeeded, "repair-needed"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpNotificationPolicy> {
  using E = browser_proof::BpNotificationPolicy;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kNone, "none"}, {E::kToast, "toast"}, {E::kToastAndDot, "toast-and-dot"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpAutoHandoffPolicy> {
  using E = browser_proof::BpAutoHandoffPolicy;
  // kDraft here is a handoff setting, unrelated to the "draft" of the catalogue and contract
  // tables, although the text is identical.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kOff, "off"}, {E::kDraft, "draft"}, {E::kAutoOpen, "auto-open"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRuntimeMode> {
  using E = browser_proof::BpRuntimeMode;
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kProjectIntegrated, "project-integrated"}, {E::kIsolatedRunner, "isolated-runner"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpRuntimeStatus> {
  using E = browser_proof::BpRuntimeStatus;
  // "not-checked" and "missing" are separate entries so that a stored runtime keeps the difference
  // between no answer and a negative one.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kNotChecked, "not-checked"},
                                                            {E::kMissing, "missing"},
                                                            {E::kInstalling, "installing"},
                                                            {E::kReady, "ready"},
                                                            {E::kBroken, "broken"},
                                                            {E::kBlocked, "blocked"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpPackageManager> {
  using E = browser_proof::BpPackageManager;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kPnpm, "pnpm"}, {E::kNpm, "npm"}, {E::kYarn, "yarn"}, {E::kBun, "bun"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpBrowserEngine> {
  using E = browser_proof::BpBrowserEngine;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kChromium, "chromium"}, {E::kFirefox, "firefox"}, {E::kWebkit, "webkit"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpCredentialSource> {
  using E = browser_proof::BpCredentialSource;
  // An entry names only the kind of place a credential comes from. The enum has no room for the
  // credential or for its key.
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kMcpSecret, "mcp-secret"}, {E::kEnvVar, "env-var"}, {E::kProjectSecret, "project-secret"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpDestructiveActionPolicy> {
  using E = browser_proof::BpDestructiveActionPolicy;
  // "allowed" is also the beginning of "allowed-with-safe-data", so these must be compared as
  // whole strings. A prefix match would confuse the restricted setting with the open one.
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kForbidden, "forbidden"}, {E::kAllowedWithSafeData, "allowed-with-safe-data"}, {E::kAllowed, "allowed"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpEnvironmentType> {
  using E = browser_proof::BpEnvironmentType;
  // The spellings are the short forms, so "production" does not match the entry "prod".
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kDev, "dev"}, {E::kTest, "test"}, {E::kProd, "prod"}});
};

template <>
struct qz::json::EnumTraits<qz::browser_proof::BpHealthStatus> {
  using E = browser_proof::BpHealthStatus;
  // "unknown" is likewise a spelling in the failure class table, where it has the number 7 instead
  // of 2.
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kHealthy, "healthy"}, {E::kUnhealthy, "unhealthy"}, {E::kUnknown, "unknown"}});
};
