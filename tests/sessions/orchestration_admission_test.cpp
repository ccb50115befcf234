#include "sessions/orchestration_admission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/events/managed_session_cancellation.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::sessions {
namespace {

using agents::OrchestrationAgentSessionOwner;
using agents::OrchestrationSessionPurpose;
using testing::HasError;
using testing::IsOk;

constexpr const char* kAdmittedId = "0b6c8a1e-1f2d-4c3b-9a8e-7d6c5b4a3f21";
const OrchestrationAgentSessionOwner kAdmissionOwner{.run_id = "r1", .step_id = "s1", .attempt = 2};

// A registry that knows one entry.
class KnownEntryRegistry final : public agents::ManagedSessionCancellation {
 public:
  std::optional<agents::ManagedSessionEntry> entry;
  Result<std::optional<agents::ManagedSessionEntry>, std::string> find_entry(const std::string&) override {
    return entry;
  }
};

class OrchestrationAdmissionTest : public ::testing::Test {
 protected:
  OrchestrationAdmissionTest() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_ = std::make_unique<storage::Database>(std::move(*opened));
  }

  void mark(const std::string& run, int attempt, const std::string& purpose, bool settled) {
    auto inserted = database_->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(
              c,
              "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at, "
              "settled_at) VALUES (?1, ?2, 's1', ?3, ?4, 1, ?5)",
              std::string(kAdmittedId), run, static_cast<std::int64_t>(attempt), purpose,
              settled ? std::optional<std::int64_t>(5) : std::nullopt),
          "seed: "));
      return {};
    });
    ASSERT_TRUE(inserted.has_value());
  }

  Result<void, std::string> admit(std::optional<OrchestrationAgentSessionOwner> owner,
                                  std::optional<OrchestrationSessionPurpose> purpose, std::string id = kAdmittedId) {
    return admit_orchestration_session_ownership(database_.get(), registry_, id, owner, purpose);
  }

  testing::ScopedTempDir dir_;
  std::unique_ptr<storage::Database> database_;
  KnownEntryRegistry registry_;
};

TEST_F(OrchestrationAdmissionTest, APlainCreationOfAnUnknownIdIsAdmitted) {
  EXPECT_THAT(admit(std::nullopt, std::nullopt), IsOk());
  EXPECT_THAT(admit(std::nullopt, OrchestrationSessionPurpose::kAgentTurn),
              HasError("Orchestration session purpose requires an explicit owner"));
  EXPECT_THAT(admit(std::nullopt, std::nullopt, "not-a-uuid"), HasError("Orchestration sessionId must be a valid UUID"));
  EXPECT_THAT(admit(kAdmissionOwner, std::nullopt), HasError("Managed orchestration session creation requires a recognized purpose"));
}

TEST_F(OrchestrationAdmissionTest, AnIdTheOrchestrationKnowsIsReserved) {
  mark("r1", 2, "agent_turn", false);
  EXPECT_THAT(admit(std::nullopt, std::nullopt),
              HasError(std::string("Session ") + kAdmittedId +
                       " is reserved for managed orchestration and cannot be created through the generic session "
                       "lifecycle"));
  EXPECT_THAT(admit(kAdmissionOwner, OrchestrationSessionPurpose::kAgentTurn), IsOk());
  EXPECT_THAT(admit(kAdmissionOwner, OrchestrationSessionPurpose::kWorkspaceMaterialization),
              HasError(std::string("Session ") + kAdmittedId + " has a different or settled durable orchestration owner"));
}

TEST_F(OrchestrationAdmissionTest, ASettledMarkerRefusesEvenItsOwnOwner) {
  mark("r1", 2, "agent_turn", true);
  EXPECT_THAT(admit(kAdmissionOwner, OrchestrationSessionPurpose::kAgentTurn),
              HasError(std::string("Session ") + kAdmittedId + " has a different or settled durable orchestration owner"));
}

TEST_F(OrchestrationAdmissionTest, ALiveEntryNeedsItsDurableMarker) {
  registry_.entry = agents::ManagedSessionEntry{.owner = kAdmissionOwner, .purpose = OrchestrationSessionPurpose::kAgentTurn,
                                                .published = false, .close_authority = nullptr, .identity = nullptr};
  EXPECT_THAT(admit(kAdmissionOwner, OrchestrationSessionPurpose::kAgentTurn),
              HasError(std::string("Session ") + kAdmittedId +
                       " has managed orchestration ownership without an exact active durable marker"));
  EXPECT_THAT(admit(OrchestrationAgentSessionOwner{.run_id = "r9", .step_id = "s1", .attempt = 2},
                    OrchestrationSessionPurpose::kAgentTurn),
              HasError(std::string("Session ") + kAdmittedId + " already has a different orchestration owner"));
  EXPECT_THAT(admit(std::nullopt, std::nullopt),
              HasError(std::string("Session ") + kAdmittedId +
                       " is reserved for managed orchestration and cannot be created through the generic session "
                       "lifecycle"));
}

TEST(ReservationPurpose, TheNodeMustBeOfTheReservationsKind) {
  const StepWorkspaceMaterializer agent_node = [] {
    return Result<OrchestrationSessionBinding, std::string>(OrchestrationSessionBinding{.project_path = "/p"});
  };
  EXPECT_TRUE(check_reservation_purpose("id", OrchestrationSessionPurpose::kAgentTurn, agent_node).has_value());
  EXPECT_THAT(check_reservation_purpose("id", OrchestrationSessionPurpose::kWorkspaceMaterialization, agent_node),
              HasError("Session id orchestration reservation purpose workspace_materialization differs from its "
                       "frozen node purpose"));
  EXPECT_THAT(check_reservation_purpose("id", OrchestrationSessionPurpose::kPrivateReview, agent_node),
              HasError("Session id private review capability cannot enter the renderer session spawn path"));
}

}  // namespace
}  // namespace qz::sessions
