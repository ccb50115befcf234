/*
 * Pairs plain structs with traits specialisations that list their JSON keys, so the json layer can
 * read and write them with no code in the structs themselves. A catalogue item and a contract each
 * own their steps by value, with a separate step type for each, and an environment owns a login
 * variant whose tag table closes the file. The order of entries in a field table is also the order
 * of the positional form and of writing, so moving an entry changes the stored format. The
 * environment takes its health record from bp_result_records.hpp, so that header must not include
 * this one.
 */
#pragma once
// The stored records of a project's journeys and where they run: the
// catalogue items with their steps, the compiled journey contracts with
// their steps and locators, and the test environments with their login
// strategy and credential references (references only, never secrets). Read
// and written by the same rules as the run and finding records.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browser_proof/store/bp_enums.hpp"
#include "browser_proof/store/bp_union_codec.hpp"
#include "browser_proof/store/bp_result_records.hpp"
#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::browser_proof {

// A step as the catalogue holds it. Only index and action have to be present on reading; the other
// five fall back to an empty optional or an empty list.
struct BpJourneyStep {
  // Stored as a number of its own and not derived from the step's place in the list, so code that
  // inserts, drops or reorders steps must renumber them itself if the two are to agree.
  std::uint32_t index = 0;
  std::string action = {};
  std::optional<std::string> expected = {};
  std::optional<std::string> screen = {};
  std::optional<std::string> function_name = {};
  // An empty list is left out on writing and a missing one reads back as empty, so a stored step
  // cannot tell "no targets" from "targets not given".
  std::vector<std::string> ui_targets = {};
  std::optional<std::string> selector = {};
  friend bool operator==(const BpJourneyStep&, const BpJourneyStep&) = default;
};

struct BpCatalogueItem {
  std::string id = {};
  std::string title = {};
  std::string product_area = {};
  std::string route = {};
  std::string persona = {};
  // Must be present in the stored form even when empty: its table entry has neither a default nor
  // a skip mark.
  std::vector<std::string> required_environments = {};
  BpRiskLevel risk_level = {};
  std::string user_goal = {};
  std::string preconditions = {};
  std::string test_data = {};
  std::vector<BpJourneyStep> steps = {};
  std::string expected_outcome = {};
  std::vector<std::string> business_assertions = {};
  std::vector<std::string> security_assertions = {};
  bool negative_proof_required = false;
  bool prod_safe = false;
  std::string locator_strategy = {};
  std::vector<std::string> source_files = {};
  std::vector<std::string> linked_apis = {};
  // Being a std::map, it holds one status per key and keeps the keys sorted. The stored form needs
  // the key, so an item without any proof carries an empty map.
  std::map<std::string, BpProofStatus> last_proof_status = {};
  // No value and an empty map are two different states here: the first is left out on writing, the
  // second is written, and == treats them as unequal.
  std::optional<std::map<std::string, std::string>> last_successful_run = {};
  BpCatalogueLifecycleState lifecycle_state = {};
  std::string created_at = {};
  std::string updated_at = {};
  std::optional<std::string> proposed_by_run_id = {};
  std::optional<BpDiscoverySource> discovery_source = {};
  std::optional<std::string> authored_at_commit = {};
  std::optional<std::string> last_verified_commit = {};
  // Empty means that no status is recorded. A plain member such as lifecycle_state has no such
  // state and holds its zero value until something sets it.
  std::optional<BpContractStatus> contract_status = {};
  std::optional<BpExecutionBackend> runtime_backend = {};
  std::optional<std::string> generated_spec_ref = {};
  std::vector<std::string> instrumentation_notes = {};
  friend bool operator==(const BpCatalogueItem&, const BpCatalogueItem&) = default;
};

// Serves both as a step's main locator and as an entry of its fallback list, so a field added here
// changes the stored form of both.
struct BpContractLocator {
  BpLocatorKind kind = {};
  std::string value = {};
  std::optional<std::string> name = {};
  friend bool operator==(const BpContractLocator&, const BpContractLocator&) = default;
};

// Not interchangeable with BpJourneyStep: it has no screen, functionName or selector, and the
// fourth entry of the positional form is uiTargets here but screen there.
struct BpJourneyContractStep {
  std::uint32_t index = 0;
  std::string action = {};
  std::optional<std::string> expected = {};
  std::vector<std::string> ui_targets = {};
  // The record does not tie op to the optionals below it. A step can name an op and lack its
  // locator, value or url, so code that carries out a step must test each optional before using
  // it.
  std::optional<BpContractStepOp> op = {};
  std::optional<BpContractLocator> locator = {};
  // List order survives storage and counts in ==, so the same fallbacks in another order make an
  // unequal step.
  std::vector<BpContractLocator> fallback_locators = {};
  std::optional<std::string> value = {};
  // Kept apart from value, since both are written out as they stand: a secret put into either
  // would end up in the stored contract.
  std::optional<std::string> secret_ref = {};
  std::optional<std::string> text = {};
  std::optional<std::string> url = {};
  std::optional<BpStepConfidence> confidence = {};
  friend bool operator==(const BpJourneyContractStep&, const BpJourneyContractStep&) = default;
};

// Holds its own copy of the title, route, persona and the other texts, so editing a
// BpCatalogueItem does not reach a contract that has already been built; item_id is a plain string
// that nothing here checks.
struct BpJourneyContract {
  // A default-built contract carries 0, and the stored key has no default, so the code that builds
  // a contract has to set the number before storing it.
  std::uint32_t schema_version = 0;
  std::string id = {};
  std::string item_id = {};
  std::string title = {};
  std::string product_area = {};
  std::string route = {};
  std::string persona = {};
  std::string user_goal = {};
  std::string preconditions = {};
  std::string test_data = {};
  std::string expected_outcome = {};
  std::vector<BpJourneyContractStep> steps = {};
  std::vector<std::string> business_assertions = {};
  std::vector<std::string> security_assertions = {};
  std::vector<std::string> source_files = {};
  std::vector<std::string> linked_apis = {};
  std::optional<BpDiscoverySource> discovery_source = {};
  std::string signature = {};
  // Takes part in ==, so two contracts with equal content but different compile times compare
  // unequal. To ask whether the content changed, compare the other members.
  std::string compiled_at = {};
  friend bool operator==(const BpJourneyContract&, const BpJourneyContract&) = default;
};

// Has no members, so two values of it are always equal. As the first alternative of
// BpLoginStrategy it is what a default-built strategy holds.
struct BpNoLogin {
  friend bool operator==(const BpNoLogin&, const BpNoLogin&) = default;
};

// The login_url may be missing and the record puts nothing in its place, so the code that logs in
// has to handle that case.
struct BpFormLogin {
  std::string username_ref = {};
  std::string password_ref = {};
  std::optional<std::string> login_url = {};
  friend bool operator==(const BpFormLogin&, const BpFormLogin&) = default;
};

struct BpManualNoteLogin {
  std::string instructions = {};
  friend bool operator==(const BpManualNoteLogin&, const BpManualNoteLogin&) = default;
};

// How a proof logs in to an environment; one object with its "kind" tag
// beside the form's fields.
using BpLoginStrategy = std::variant<BpNoLogin, BpFormLogin, BpManualNoteLogin>;

// All four fields are required in the stored form; an unused label must be stored as an empty
// string, not left out.
struct BpCredentialRef {
  std::string persona_id = {};
  std::string label = {};
  BpCredentialSource source = {};
  std::string ref = {};
  friend bool operator==(const BpCredentialRef&, const BpCredentialRef&) = default;
};

struct BpEnvironment {
  std::string id = {};
  std::string display_name = {};
  std::string base_url = {};
  BpEnvironmentType env_type = {};
  std::vector<BpRunType> allowed_run_scopes = {};
  // Starts as BpNoLogin. Read it with std::visit or std::get_if, because std::get throws
  // std::bad_variant_access when another alternative is held.
  BpLoginStrategy login_strategy = {};
  std::vector<BpCredentialRef> credential_refs = {};
  std::string safe_test_data_policy = {};
  BpDestructiveActionPolicy destructive_action_policy = {};
  bool has_safe_prod_tenant = false;
  // Nothing here compares this list with credential_refs, so an environment can require a persona
  // for which it has no credential entry.
  std::vector<std::string> required_personas = {};
  std::optional<std::string> setup_command = {};
  std::optional<std::string> health_check_url = {};
  std::optional<std::string> notes = {};
  std::optional<std::string> owner = {};
  std::optional<BpEnvHealth> last_health_status = {};
  friend bool operator==(const BpEnvironment&, const BpEnvironment&) = default;
};

}  // namespace qz::browser_proof

// The specialisation is declared from global scope, so its argument needs the full qz:: name.
// Inside the body, names are looked up through qz::json and then qz, which is why field and
// browser_proof work unprefixed.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpJourneyStep> {
  using R = browser_proof::BpJourneyStep;
  static constexpr std::string_view name = "JourneyStep";
  static constexpr bool skipped_values_nest = true;
  // A default lets a key be missing on reading, and a skip mark leaves it out on writing. They go
  // together: a field that is skipped but has no default could not be read back. In positional
  // form [1, "open"] is already a full step.
  static constexpr auto fields = std::make_tuple(field("index", &R::index), field("action", &R::action),
                                                 field("expected", &R::expected).with_default().skip_if_none(),
                                                 field("screen", &R::screen).with_default().skip_if_none(),
                                                 field("functionName", &R::function_name).with_default().skip_if_none(),
                                                 field("uiTargets", &R::ui_targets).with_default().skip_if_empty(),
                                                 field("selector", &R::selector).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpCatalogueItem> {
  using R = browser_proof::BpCatalogueItem;
  static constexpr std::string_view name = "CatalogueItem";
  static constexpr bool skipped_values_nest = true;
  // The table has 32 entries. The 21st, lastSuccessfulRun, is optional, but lifecycleState,
  // createdAt and updatedAt after it are required, so a positional item must reach the 24th entry
  // and only the last eight can be cut off. Add new optional fields at the end, or older
  // positional data will shift.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("title", &R::title), field("productArea", &R::product_area), field("route", &R::route),
      field("persona", &R::persona), field("requiredEnvironments", &R::required_environments),
      field("riskLevel", &R::risk_level), field("userGoal", &R::user_goal), field("preconditions", &R::preconditions),
      field("testData", &R::test_data), field("steps", &R::steps), field("expectedOutcome", &R::expected_outcome),
      field("businessAssertions", &R::business_assertions), field("securityAssertions", &R::security_assertions),
      field("negativeProofRequired", &R::negative_proof_required), field("prodSafe", &R::prod_safe),
      field("locatorStrategy", &R::locator_strategy), field("sourceFiles", &R::source_files),
      field("linkedApis", &R::linked_apis), field("lastProofStatus", &R::last_proof_status),
      field("lastSuccessfulRun", &R::last_successful_run).with_default().skip_if_none(),
      field("lifecycleState", &R::lifecycle_state), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at),
      field("proposedByRunId", &R::proposed_by_run_id).with_default().skip_if_none(),
      field("discoverySource", &R::discovery_source).with_default().skip_if_none(),
      field("authoredAtCommit", &R::authored_at_commit).with_default().skip_if_none(),
      field("lastVerifiedCommit", &R::last_verified_commit).with_default().skip_if_none(),
      field("contractStatus", &R::contract_status).with_default().skip_if_none(),
      field("runtimeBackend", &R::runtime_backend).with_default().skip_if_none(),
      field("generatedSpecRef", &R::generated_spec_ref).with_default().skip_if_none(),
      field("instrumentationNotes", &R::instrumentation_notes).with_default().skip_if_empty());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpContractLocator> {
  using R = browser_proof::BpContractLocator;
  static constexpr std::string_view name = "ContractLocator";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind), field("value", &R::value),
                                                 field("name", &R::name).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpJourneyContractStep> {
  using R = browser_proof::BpJourneyContractStep;
  static constexpr std::string_view name = "JourneyContractStep";
  static constexpr bool skipped_values_nest = true;
  // Only the first two of the twelve entries are required, so a step with just index and action
  // reads with no op, no locator and no fallbacks.
  static constexpr auto fields = std::make_tuple(
      field("index", &R::index), field("action", &R::action),
      field("expected", &R::expected).with_default().skip_if_none(),
      field("uiTargets", &R::ui_targets).with_default().skip_if_empty(),
      field("op", &R::op).with_default().skip_if_none(), field("locator", &R::locator).with_default().skip_if_none(),
      field("fallbackLocators", &R::fallback_locators).with_default().skip_if_empty(),
      field("value", &R::value).with_default().skip_if_none(),
      field("secretRef", &R::secret_ref).with_default().skip_if_none(),
      field("text", &R::text).with_default().skip_if_none(), field("url", &R::url).with_default().skip_if_none(),
      field("confidence", &R::confidence).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpJourneyContract> {
  using R = browser_proof::BpJourneyContract;
  static constexpr std::string_view name = "JourneyContract";
  static constexpr bool skipped_values_nest = true;
  // The signature has a default but no skip mark: a keyed document may lack it and reads as an
  // empty string, yet it is written even when empty. The required compiledAt comes last, so the
  // positional form cannot be cut short and needs all 19 entries. The assertion lists are left out
  // when empty, unlike those of a catalogue item.
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version), field("id", &R::id), field("itemId", &R::item_id),
      field("title", &R::title), field("productArea", &R::product_area), field("route", &R::route),
      field("persona", &R::persona), field("userGoal", &R::user_goal), field("preconditions", &R::preconditions),
      field("testData", &R::test_data), field("expectedOutcome", &R::expected_outcome), field("steps", &R::steps),
      field("businessAssertions", &R::business_assertions).with_default().skip_if_empty(),
      field("securityAssertions", &R::security_assertions).with_default().skip_if_empty(),
      field("sourceFiles", &R::source_files).with_default().skip_if_empty(),
      field("linkedApis", &R::linked_apis).with_default().skip_if_empty(),
      field("discoverySource", &R::discovery_source).with_default().skip_if_none(),
      field("signature", &R::signature).with_default(), field("compiledAt", &R::compiled_at));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpNoLogin> {
  using R = browser_proof::BpNoLogin;
  static constexpr std::string_view name = "None";
  static constexpr std::string_view enum_name = "LoginStrategy";
  // With no fields of its own, this form is stored as the tag alone: {"kind": "none"}.
  static constexpr auto fields = std::make_tuple();
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpFormLogin> {
  using R = browser_proof::BpFormLogin;
  static constexpr std::string_view name = "Form";
  static constexpr std::string_view enum_name = "LoginStrategy";
  // A form login without its own address is stored as {"kind": "form", "usernameRef": "u",
  // "passwordRef": "p"}.
  static constexpr auto fields =
      std::make_tuple(field("usernameRef", &R::username_ref), field("passwordRef", &R::password_ref),
                      field("loginUrl", &R::login_url).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpManualNoteLogin> {
  using R = browser_proof::BpManualNoteLogin;
  static constexpr std::string_view name = "ManualNote";
  static constexpr std::string_view enum_name = "LoginStrategy";
  static constexpr auto fields = std::make_tuple(field("instructions", &R::instructions));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpCredentialRef> {
  using R = browser_proof::BpCredentialRef;
  static constexpr std::string_view name = "CredentialRef";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("personaId", &R::persona_id), field("label", &R::label),
                                                 field("source", &R::source), field("ref", &R::ref));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEnvironment> {
  using R = browser_proof::BpEnvironment;
  static constexpr std::string_view name = "Environment";
  static constexpr bool skipped_values_nest = true;
  // The login strategy goes through the tagged union codec, since a std::variant needs its tag to
  // choose the alternative. The first eleven entries are required; the last five, from
  // setupCommand on, may be missing or cut off the positional end.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("displayName", &R::display_name), field("baseUrl", &R::base_url),
      field("envType", &R::env_type), field("allowedRunScopes", &R::allowed_run_scopes),
      field_with<browser_proof::BpTaggedUnionCodec<browser_proof::BpLoginStrategy>>("loginStrategy", &R::login_strategy),
      field("credentialRefs", &R::credential_refs),
      field("safeTestDataPolicy", &R::safe_test_data_policy),
      field("destructiveActionPolicy", &R::destructive_action_policy),
      field("hasSafeProdTenant", &R::has_safe_prod_tenant), field("requiredPersonas", &R::required_personas),
      field("setupCommand", &R::setup_command).with_default().skip_if_none(),
      field("healthCheckUrl", &R::health_check_url).with_default().skip_if_none(),
      field("notes", &R::notes).with_default().skip_if_none(), field("owner", &R::owner).with_default().skip_if_none(),
      field("lastHealthStatus", &R::last_health_status).with_default().skip_if_none());
};

// Must stay in step with BpLoginStrategy: a new login form needs a struct, an alternative in the
// variant, field traits and a tag here.
template <>
struct qz::json::VariantTraits<qz::browser_proof::BpLoginStrategy> {
  static constexpr std::string_view name = "LoginStrategy";
  // Listed in the order of the variant's alternatives: BpFormLogin has index 1 and its tag is
  // tags[1], "form". Swapping two tags would make stored data name the wrong form.
  static constexpr std::array<std::string_view, 3> tags = {"none", "form", "manual-note"};
  // The tag shares one object with the form's own fields, so no login form may use "kind" as a
  // field key.
  static constexpr std::string_view tag_key = "kind";
};
