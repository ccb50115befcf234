/*
 * Checks that resolving a compiled plan accepts the golden fixtures and refuses a plan with one
 * broken rule, giving that rule's exact message. Small factories return deferred edits; the table
 * pairs a fixture with an edit and a message, and the last loop loads a fresh plan, applies the
 * edit and resolves it. A plan holds its resolved nodes, edges, policy and budget beside the
 * definition snapshot they came from, and the request repeats some of them. Most helpers therefore
 * differ in which copies they change, which decides whether a mismatch or a deeper rule is
 * reported.
 */
#include "orchestration/plan/plan_resolution.hpp"

#include <functional>
#include <vector>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_fixture.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::erase_at;
using testing::load_plan_case;
using testing::parse_json;
using testing::PlanCase;
using testing::set_at;

using Mutation = std::function<void(PlanCase&)>;

// Captures copies, so the edit can outlive its arguments, and parses the JSON only when the edit
// is applied. A missing last member is added, an existing one is replaced, and "-" as the last
// step appends to an array. Only the plan changes; the request keeps the values taken from the
// fixture.
Mutation set(std::string pointer, std::string json) {
  return [=](PlanCase& c) { set_at(c.request.plan, pointer, parse_json(json)); };
}
// Removes an object member or an array element. Removing an element shifts the later ones down, so
// an edit that follows in the same list must use the new indexes.
Mutation erase(std::string pointer) {
  return [=](PlanCase& c) { erase_at(c.request.plan, pointer); };
}
// The same change to a resolved node and to its definition node.
Mutation both(int node, std::string key, std::string json) {
  // Changing both sides keeps them equal, so a rule about the value itself can be reached. With
  // timeoutMs 999 on both sides the message is that the time-out is invalid; a change to the
  // authored one alone is reported as a difference. The key may be a deeper path such as
  // workspace/access, and the index must mean the same node in both lists.
  return [=](PlanCase& c) {
    set_at(c.request.plan, "/nodes/" + std::to_string(node) + "/" + key, parse_json(json));
    set_at(c.request.plan, "/definitionSnapshot/nodes/" + std::to_string(node) + "/" + key, parse_json(json));
  };
}
// Changes the definition node alone. That serves two sorts of row: a resolved value that no longer
// follows from its definition, and an authored value that is malformed in itself, such as an
// approvalPrompt of 5.
Mutation authored(int node, std::string key, std::string json) {
  return set("/definitionSnapshot/nodes/" + std::to_string(node) + "/" + key, json);
}
// Removing an authored field differs from setting it to null: an absent executor on review is
// refused as a missing executor, while a null modelTier on build is refused as an invalid one.
Mutation erase_authored(int node, std::string key) {
  return erase("/definitionSnapshot/nodes/" + std::to_string(node) + "/" + key);
}
// The pointer is relative to the edge list and starts with a slash: "/0/to" changes one end of the
// first edge and "/-" appends an edge. Both lists must change alike, because an edge added to the
// plan alone is refused for not matching the definition before its own contents matter.
Mutation edge(std::string pointer, std::string json) {
  return [=](PlanCase& c) {
    set_at(c.request.plan, "/edges" + pointer, parse_json(json));
    set_at(c.request.plan, "/definitionSnapshot/edges" + pointer, parse_json(json));
  };
}
// "/0" drops the whole first edge, while "/1/input" drops one member of the second. Dropping only
// input leaves a half-declared port pair; dropping input and output together turns the edge into a
// plain dependency.
Mutation erase_edge(std::string pointer) {
  return [=](PlanCase& c) {
    erase_at(c.request.plan, "/edges" + pointer);
    erase_at(c.request.plan, "/definitionSnapshot/edges" + pointer);
  };
}
// The run budget, the plan's and the definition's.
Mutation budget(std::string json) {
  // All three copies are compared with one another, so they have to move together for a budget
  // rule to be reached. The new object replaces the old one whole, and limits that a row still
  // needs must be repeated in it. For the writer plan, maxNodeAttempts 2 gives the retry message
  // for build, while 3 with maxCostUsd 0.05 gets as far as the cost ceiling.
  return [=](PlanCase& c) {
    c.request.budget = parse_json(json);
    set_at(c.request.plan, "/budget", parse_json(json));
    set_at(c.request.plan, "/definitionSnapshot/budget", parse_json(json));
  };
}
// The authored policy and its resolved form, in the plan and the request.
Mutation policy(std::string authored_json, std::string resolved_json) {
  // The resolved form goes into the plan and the request alike, otherwise the comparison with the
  // durable run would refuse first. Rows that expect a fault in the authored policy pass {} as the
  // resolved one, since the refusal comes before the two are compared. The row with an authored {}
  // expects a difference, because a resolved policy has to spell out the defaults.
  return [=](PlanCase& c) {
    set_at(c.request.plan, "/definitionSnapshot/policy", parse_json(authored_json));
    set_at(c.request.plan, "/policy", parse_json(resolved_json));
    c.request.policy = parse_json(resolved_json);
  };
}
// Applies the steps in the given order to the same plan, so a later step sees what an earlier one
// appended or removed. The list is captured by value, which lets a table row own its steps after
// the braces that built them are gone.
Mutation all(std::vector<Mutation> steps) {
  return [=](PlanCase& c) {
    for (const Mutation& step : steps) step(c);
  };
}

// A resolved policy with every default written out and one gap, %s, for the allowed agents. The
// other values have to equal the defaults that the resolution fills in; if one drifts, the row
// that uses this text is refused for a policy difference and never gets to the allowedAgents rule.
constexpr const char* kDefaultPolicyWith = R"({"autonomy":"guarded","maxConcurrency":3,"allowedAgents":%s,
  "preferredAgents":["claude_code","codex","opencode","grok"],"allowSharedWriters":false,
  "requireVerificationForWrites":true,"requireMergeApproval":true,
  "defaultRetry":{"maxAttempts":2,"backoffMs":1000,"backoff":"exponential"},"defaultTimeoutMs":1800000})";

// Puts JSON array text where the two characters %s stand, so ["claude_code"] yields
// "allowedAgents":["claude_code"]. The marker must be present: without it find returns npos and
// replace throws.
std::string default_policy_allowing(std::string agents) {
  std::string text = kDefaultPolicyWith;
  text.replace(text.find("%s"), 2, agents);
  return text;
}

// A resolved node of kind merge named ship, for the plans that add one.
std::string ship_node(std::string dependencies) {
  // Every compiler field is listed because a resolved node with a missing or extra one is refused
  // at once. dependencies is JSON array text, such as ["test"]. waveIndex stays 0 even where ship
  // depends on approve; the rows that use it expect a topology message, which has to come before
  // the schedule is compared.
  return R"({"id":"ship","title":"Ship","kind":"merge","instructions":null,"command":null,"approvalPrompt":null,
    "inputs":[],"outputs":[],"acceptanceCriteria":[],"workspace":null,
    "retry":{"maxAttempts":2,"backoffMs":1000,"backoff":"exponential"},"timeoutMs":1800000,
    "failurePolicy":"stop_run","estimate":{},"executor":null,"dependencies":)" +
         dependencies + R"(,"dependents":[],"waveIndex":0,"metadata":{}})";
}
// The authored node gives only id, title and kind, so the resolved one must carry the defaults:
// two attempts, 1000 ms of exponential backoff and a time-out of 1800000 ms. No edge is added
// here. A row that gives ship a dependency must also append the edge and list ship among the
// dependents of its source, or the dependency lists would be refused first.
Mutation add_ship(std::string dependencies) {
  return all({set("/nodes/-", ship_node(dependencies)),
              set("/definitionSnapshot/nodes/-", R"({"id":"ship","title":"Ship","kind":"merge"})")});
}

// The rows address nodes by position, so the order inside these fixtures matters. The approval
// plan has approve at 0. The writer plan has build, test, review and approve at 0 to 3, with edge
// e1 from build to test and e2 from build to review. The plan with two writers has api, ui and
// check_api at 0 to 2.
constexpr const char* kApproval = "approval_gate.json";
constexpr const char* kWriter = "writer_with_gates.json";
constexpr const char* kWriters = "conflicting_writers.json";

// The project path is passed beside the request, which lets a row change it alone and break only
// that binding.
Result<void> resolve(const PlanCase& c) { return resolve_plan_v2(c.request, c.project_path); }

// The compiler's output for the three shapes is accepted unchanged.
TEST(PlanResolutionTest, GoldenPlansAreAccepted) {
  // The table further down relies on this: if a fixture were refused unedited, its rows could
  // report that fault in place of their own.
  for (const char* name : {kApproval, kWriter, kWriters}) {
    SCOPED_TRACE(name);
    const PlanCase c = load_plan_case(name);
    const Result<void> result = resolve(c);
    // gtest evaluates the streamed text only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(result.has_value()) << result.error().display();
  }
}

// Reordering the members of an object changes nothing; JSON equality ignores
// key order.
TEST(PlanResolutionTest, MemberOrderDoesNotMatter) {
  PlanCase c = load_plan_case(kWriter);
  json::Object reversed;
  // This refers into the plan itself. The reversed copy is therefore completed before it replaces
  // node 0, as the assignment destroys the object that the loop reads.
  const json::Object& members = *c.request.plan.find("nodes")->as_array()->at(0).as_object();
  for (auto it = members.entries().rbegin(); it != members.entries().rend(); ++it) {
    reversed.insert_or_assign(it->first, it->second);
  }
  (*c.request.plan.as_object()->find("nodes")->as_array())[0] = json::Value(std::move(reversed));
  // The definition snapshot keeps its own member order, so acceptance also shows that comparing
  // the two nodes does not depend on order.
  EXPECT_TRUE(resolve(c).has_value());
}

// One refusal: the golden plan to start from, the edit that breaks it, and the text expected after
// the prefix that all refusals share.
struct MutationCase {
  const char* fixture;
  // An edit must also repair what follows from it. The row that adds an edge from ui to check_api
  // rewrites the dependents of ui and the dependencies of check_api too; otherwise the dependency
  // lists, not the verification frontier, would be refused.
  Mutation mutate;
  const char* message;
};

// Each row breaks one rule of an accepted plan; the resolution refuses with
// that rule's exact message, of the invalid-request kind.
TEST(PlanResolutionTest, EachViolationGivesItsMessage) {
  // Only the first refusal is returned, so a row also fixes the order of the checks: its edit has
  // to satisfy each rule that is tested before the one it names. The spelling of numbers matters
  // as well. A schemaVersion of 1 is an integer of the wrong version, while 2.0 and 2e0 are floats
  // and both are reported as 2.0. planId is looked at twice: its plan-v2 prefix among the identity
  // rules, and its eight lowercase hexadecimal digits among the checks made last.
  const MutationCase cases[] = {
      // Document and schema
      {kApproval, erase("/schemaVersion"), "new orchestration plans require an explicit schemaVersion"},
      {kApproval, set("/schemaVersion", "1"), "new orchestration runs require schemaVersion 2"},
      {kApproval, set("/schemaVersion", "2.0"), "unsupported orchestration plan schemaVersion 2.0"},
      {kApproval, set("/schemaVersion", "2e0"), "unsupported orchestration plan schemaVersion 2.0"},
      {kApproval, set("/schemaVersion", R"("2")"), R"(unsupported orchestration plan schemaVersion "2")"},
      {kApproval, [](PlanCase& c) { c.request.definition_id = "   "; }, "V2 runs must reference a durable definition"},
      {kApproval, erase("/definitionSnapshot"), "V2 plan requires an object definitionSnapshot"},
      {kApproval, erase("/definitionSnapshot/nodes"), "V2 plan field nodes must be an array"},
      {kApproval, set("/edges/-", R"({"id":"x","from":"a","to":"b"})"),
       "V2 plan edges must exactly match definitionSnapshot.edges"},
      {kApproval, all({set("/nodes", "[]"), set("/definitionSnapshot/nodes", "[]")}),
       "V2 resolved nodes must be non-empty and match definitionSnapshot.nodes"},
      // Identity and binding
      {kApproval, set("/planId", R"("plan-v3-0a1b2c3d")"), "V2 planId must use the plan-v2 namespace"},
      {kApproval, set("/definitionId", R"(" def-approve")"), "V2 definition ids must not contain surrounding whitespace"},
      {kApproval, set("/definitionId", R"("def-other")"), "V2 plan definitionId does not match definitionSnapshot.id"},
      {kApproval, set("/definitionVersion", "0"), "V2 plan definitionVersion must be positive"},
      {kApproval, set("/definitionSnapshot/version", "4.0"),
       "V2 plan definitionVersion does not match definitionSnapshot.version"},
      {kApproval, [](PlanCase& c) { c.request.objective = "Other"; },
       "V2 plan objective does not match the durable run objective"},
      {kApproval, [](PlanCase& c) { c.project_path = "/work/other"; },
       "V2 plan projectPath does not match the durable run projectPath"},
      {kApproval, [](PlanCase& c) { c.request.base_sha = "abc"; },
       "V2 plan baseSha does not match the durable run baseSha"},
      {kApproval, [](PlanCase& c) { c.request.policy = json::Object{}; },
       "V2 plan policy does not match the durable run policy"},
      {kApproval, [](PlanCase& c) { c.request.budget = parse_json(R"({"maxSteps":1})"); },
       "V2 plan budget does not match the durable run budget"},
      {kApproval,
       [](PlanCase& c) {
         // The request and the plan agree here and only the definition keeps its old budget, so
         // the comparison with the run passes and the one with the snapshot refuses. The row above
         // changes the request alone and stops one comparison earlier.
         c.request.budget = parse_json(R"({"maxSteps":1})");
         set_at(c.request.plan, "/budget", parse_json(R"({"maxSteps":1})"));
       },
       "V2 plan budget does not match definitionSnapshot.budget"},
      // Budget
      {kApproval, budget(R"({"maxTokens":1})"), "unsupported V2 budget field maxTokens"},
      {kApproval, budget(R"({"maxSteps":-1})"), "V2 budget maxSteps must be a finite non-negative number"},
      {kApproval, budget(R"({"maxSteps":1.5})"), "V2 budget maxSteps must be a non-negative integer"},
      {kWriter, budget(R"({"maxSteps":3})"), "V2 node count exceeds budget.maxSteps"},
      // Policy
      {kApproval, policy(R"({"autonomy":"Guarded"})", "{}"), "V2 policy autonomy is invalid"},
      {kApproval, policy(R"({"maxConcurrency":3.0})", "{}"), "V2 policy maxConcurrency must be between 1 and 64"},
      {kApproval, policy("{}", R"({"autonomy":"guarded"})"), "V2 resolved policy differs from definitionSnapshot.policy"},
      // Node sets
      {kApproval, set("/nodes/0", "5"), "V2 resolved nodes[0] must be an object"},
      {kApproval, erase("/nodes/0/metadata"), "V2 resolved node at nodes[0] has unexpected or missing compiler fields"},
      {kApproval, set("/nodes/0/id", R"(" approve")"),
       "V2 resolved node id at nodes[0] must not contain surrounding whitespace"},
      {kWriter, set("/nodes/1/id", R"("build")"), "duplicate V2 resolved node id build"},
      {kApproval, set("/nodes/0/kind", R"(" merge")"), "V2 node approve kind must not contain surrounding whitespace"},
      {kApproval, set("/nodes/0/kind", R"("gate")"), "V2 node approve has unsupported kind gate at nodes[0]"},
      {kApproval, authored(0, "id", R"("approve ")"),
       "V2 definition node id at nodes[0] must not contain surrounding whitespace"},
      {kWriter, authored(2, "inputs/0/name", R"("1patch")"), "V2 node review inputs[0] has invalid port name 1patch"},
      {kWriter, authored(2, "inputs/0/required", R"("yes")"), "V2 node review inputs[0].required must be boolean"},
      {kWriter,
       [](PlanCase& c) {
         // Swaps test and review in the definition only. Both lists still hold the same ids and
         // each node is still well formed, so nothing but the order can be at fault.
         json::Array& nodes = *c.request.plan.as_object()->find("definitionSnapshot")->as_object()->find("nodes")->as_array();
         std::swap(nodes[1], nodes[2]);
       },
       "V2 resolved node order does not match definitionSnapshot nodes"},
      // Edges and inputs
      {kWriter, edge("/0/to", R"("build")"), "V2 edge e1 at edges[0] cannot target its source"},
      {kWriter, edge("/0/to", R"("nowhere")"), "V2 edge e1 references an unknown endpoint"},
      {kWriter, edge("/1/output", R"(" ")"), "V2 edge e2 references unknown output build. "},
      {kWriter, erase_edge("/1/input"), "V2 edge e2 must declare both output and input, or neither"},
      {kWriter, all({both(2, "inputs/0/type", R"("text")")}), "V2 edge e2 cannot connect diff to text"},
      {kWriter, edge("/-", R"({"id":"e5","from":"build","to":"test"})"), "V2 edge e5 duplicates an authored dependency"},
      {kWriter, edge("/1/id", R"("e1")"), "duplicate V2 edge id e1"},
      {kWriter, all({erase_edge("/1/input"), erase_edge("/1/output")}), "V2 required input review.patch has no producer"},
      {kWriter, edge("/-", R"({"id":"back","from":"approve","to":"build"})"),
       "V2 authored graph contains a dependency cycle"},
      // Texts, retry, time-out, failure policy, estimate, metadata
      {kApproval, set("/nodes/0/title", R"("Sign off")"), "V2 node approve title differs from definitionSnapshot"},
      {kApproval, set("/nodes/0/approvalPrompt", R"("  Ship it?  ")"),
       "V2 node approve approvalPrompt differs from definitionSnapshot"},
      {kApproval, authored(0, "approvalPrompt", "5"), "V2 node field approvalPrompt must be a string"},
      {kApproval, all({authored(0, "approvalPrompt", R"("  ")"), set("/nodes/0/approvalPrompt", "null")}),
       "V2 approval gate approve requires a prompt"},
      {kWriter, set("/nodes/0/acceptanceCriteria", R"([" compiles ","tests pass"])"),
       "V2 node build acceptanceCriteria differs from definitionSnapshot"},
      {kWriter, set("/nodes/0/retry/backoffMs", "500"), "V2 node build retry differs from definitionSnapshot"},
      {kWriter, budget(R"({"maxCostUsd":0.5,"maxNodeAttempts":2})"), "V2 node build retry exceeds budget.maxNodeAttempts"},
      {kApproval, both(0, "timeoutMs", "999"), "V2 node approve timeoutMs is invalid"},
      {kApproval, authored(0, "timeoutMs", "null"), "V2 node approve timeoutMs differs from definitionSnapshot"},
      {kApproval, both(0, "failurePolicy", R"("halt")"), "V2 node approve failurePolicy differs from definitionSnapshot"},
      {kApproval, authored(0, "estimate", R"({"costUsd":1})"), "V2 definition node approve estimate.costUsd is invalid"},
      {kApproval, authored(0, "metadata", "[]"), "V2 definition node approve metadata must be an object"},
      // Workspaces
      {kWriter, both(1, "workspace", "null"), "V2 command gate test must be read_only"},
      {kWriter, both(2, "workspace/access", R"("write")"), "V2 coordinator/review node review must not have write authority"},
      {kWriter, all({both(0, "workspace/writeScope", "null"), both(0, "workspace/isolation", R"("shared")")}),
       "V2 broad writer build requires worktree isolation"},
      {kWriter, both(0, "workspace/writeScope", "[]"), "V2 writer build cannot declare an empty writeScope"},
      {kWriter, both(0, "workspace/writeScope", R"(["../x"])"), "V2 workspace.writeScope contains an invalid path"},
      {kWriter, both(0, "workspace/writeScope", R"("src/lib.rs")"), "V2 node build workspace.writeScope must be an array or null"},
      {kWriter, all({erase("/nodes/0/workspace/writeScope"), erase_authored(0, "workspace/writeScope")}),
       "V2 writer build must declare workspace.writeScope as an exact array or null"},
      {kWriter, both(0, "workspace/isolation", R"("shared")"), "V2 writer build cannot use a shared workspace"},
      {kWriter, both(1, "workspace/isolation", R"("sandbox")"), "V2 node test has an invalid workspace policy"},
      {kWriter, both(1, "workspace/writeScope", R"(["a.txt"])"), "V2 read-only node test cannot declare writeScope"},
      {kWriter, all({set("/nodes/2/workspace", "null"), erase_authored(2, "workspace")}),
       "V2 node review requires an explicit workspace policy"},
      // Executors and routes
      {kWriter, authored(1, "executor", R"({"agent":"codex"})"), "V2 coordinator node test cannot declare an executor"},
      {kWriter, set("/nodes/1/executor", "{}"), "V2 coordinator node test cannot declare an executor"},
      {kWriter, erase_authored(2, "executor"), "V2 agent node review requires authored and resolved executors"},
      {kWriter, set("/nodes/0/executor/extra", "1"), "V2 node build route has unexpected or missing compiler fields"},
      {kWriter, authored(0, "executor/agent", R"("gpt")"), "V2 node build executor.agent is invalid"},
      {kWriter, authored(0, "executor/modelId", "5"), "V2 node build executor.modelId must be a string"},
      {kWriter, authored(0, "executor/modelTier", "null"), "V2 node build executor.modelTier is invalid"},
      {kWriter, authored(0, "executor/independentFromDependencies", R"("yes")"),
       "V2 node build executor.independentFromDependencies must be boolean"},
      {kWriter, set("/nodes/0/executor/agentId", R"("grok")"), "V2 node build route agentId is invalid"},
      {kWriter, authored(2, "executor/agent", R"("codex")"), "V2 node review route violates its authored agent"},
      {kWriter, policy(R"({"allowedAgents":["claude_code"]})", default_policy_allowing(R"(["claude_code"])")),
       "V2 node build route violates allowedAgents"},
      {kWriter, set("/nodes/0/executor/modelId", R"("m-small")"), "V2 node build route violates its authored modelId"},
      {kWriter, set("/nodes/2/executor/modelId", R"("  ")"), "V2 node review route model is invalid"},
      {kWriter, set("/nodes/2/executor/modelId", "5"), "V2 node review route model is invalid"},
      {kWriter, set("/nodes/2/executor/modelTier", R"("ultra")"), "V2 node review route model is invalid"},
      {kWriter, set("/nodes/0/executor/inputUsdPerMillionTokens", "-1"),
       "V2 node build route inputUsdPerMillionTokens must be null or finite and non-negative"},
      {kWriter, set("/nodes/0/executor/agentId", R"("codex")"), "V2 node build cannot enforce budget.maxCostUsd with provider codex"},
      {kWriter, set("/nodes/2/executor/outputUsdPerMillionTokens", "null"),
       "V2 node review cannot enforce budget.maxCostUsd with provider claude_code"},
      {kWriter, set("/nodes/0/executor/effort", R"("  high  ")"), "V2 node build route effort differs from definitionSnapshot"},
      {kWriter, authored(0, "executor/effort", "3"), "V2 node build executor.effort is invalid"},
      {kWriter, all({authored(0, "executor/permissionProfile", R"("autonomous")"),
                     set("/nodes/0/executor/permissionProfile", R"("autonomous")")}),
       "V2 node build route permission exceeds the authored policy"},
      {kWriter, authored(0, "executor/permissionProfile", "1"), "V2 node build executor.permissionProfile must be a string"},
      {kWriter, authored(0, "executor/requiredCapabilities", R"("subagents")"),
       "V2 node build requiredCapabilities must be an array"},
      {kWriter, authored(0, "executor/requiredCapabilities", R"(["teleport"])"),
       "V2 node build requiredCapabilities contains an invalid capability"},
      {kWriter, set("/nodes/0/executor/requiredCapabilities", R"(["interrupt","cost_reporting","permission_control","subagents"])"),
       "V2 node build route capabilities differ from definitionSnapshot"},
      // Dependency lists
      {kWriter, set("/nodes/3/dependencies", R"(["review","test"])"),
       "V2 node approve dependencies do not match deterministic compiler order"},
      {kWriter, set("/nodes/0/dependents", R"(["review","test"])"),
       "V2 node build dependents do not match deterministic compiler order"},
      {kWriter, set("/nodes/3/dependencies", R"(["test","test"])"), "V2 node approve field dependencies contains duplicate node test"},
      {kWriter, set("/nodes/3/dependencies", R"([" test"])"),
       "V2 node approve field dependencies[0] must not contain surrounding whitespace"},
      // Independence: ui depends on api through the writer schedule.
      {kWriters, set("/nodes/1/executor/agentId", R"("codex")"), "V2 node ui is not independent from dependency api"},
      // Topology
      {kWriters, all({erase_edge("/0"), set("/nodes/0/dependents", R"(["ui"])"), set("/nodes/2/dependencies", "[]")}),
       "V2 writer api has no downstream verification gate"},
      {kWriters,
       all({edge("/-", R"({"id":"c","from":"ui","to":"check_api"})"), set("/nodes/1/dependents", R"(["check_api","check_ui"])"),
            set("/nodes/2/dependencies", R"(["api","ui"])")}),
       "V2 writer api has no executable frozen verification frontier"},
      {kWriter,
       all({edge("/1/from", R"("test")"), erase_edge("/1/output"), erase_edge("/1/input"), both(2, "inputs", "[]"),
            set("/nodes/0/dependents", R"(["test"])"), set("/nodes/1/dependents", R"(["review","approve"])"),
            set("/nodes/2/dependencies", R"(["test"])")}),
       "V2 review gate review has no backend-attestable writer frontier"},
      {kApproval, add_ship("[]"), "V2 merge node ship has no authored approval ancestor"},
      {kWriter,
       all({add_ship(R"(["build"])"), edge("/-", R"({"id":"m","from":"build","to":"ship"})"),
            set("/nodes/0/dependents", R"(["test","review","ship"])")}),
       "V2 writer build can reach merge ship without verification"},
      {kWriter,
       all({add_ship(R"(["test"])"), edge("/-", R"({"id":"m","from":"test","to":"ship"})"),
            set("/nodes/1/dependents", R"(["approve","ship"])")}),
       "V2 writer build can reach merge ship without post-verification approval"},
      {kWriter,
       all({add_ship(R"(["approve"])"), edge("/-", R"({"id":"m","from":"approve","to":"ship"})"),
            set("/nodes/3/dependents", R"(["ship"])")}),
       "V2 merge node ship requires unsupported deferred integration"},
      // Waves
      {kApproval, set("/waves", "[]"), "V2 plan waves differ from the deterministic authored schedule"},
      {kApproval, set("/nodes/0/waveIndex", "1"), "V2 node approve waveIndex differs from the deterministic schedule"},
      {kWriters, set("/nodes/1/waveIndex", "1.0"), "V2 node ui waveIndex differs from the deterministic schedule"},
      // Estimate and ceilings
      {kWriters, set("/estimate/expectedCostUsd", "0.3"), "V2 plan estimate expectedCostUsd differs from the native estimate"},
      {kApproval, set("/estimate/expectedDurationMs", "0"), "V2 plan estimate expectedDurationMs differs from the native estimate"},
      {kApproval, set("/estimate/maximumCostUsd", "null"), "V2 plan estimate maximumCostUsd differs from the native estimate"},
      {kApproval, erase("/estimate/maximumCostUsd"), "V2 plan estimate has unexpected or missing fields"},
      {kApproval, set("/estimate", "[]"), "V2 plan estimate must be an object"},
      {kWriter, budget(R"({"maxCostUsd":0.05,"maxNodeAttempts":3})"), "V2 estimate maximumCostUsd exceeds budget maxCostUsd"},
      {kApproval, budget(R"({"maxDurationMs":10})"), "V2 budget maxDurationMs cannot be enforced because its estimate is unknown"},
      // Checked last
      {kApproval, erase("/baseSha"), "V2 plan has unexpected or missing compiler output fields"},
      {kApproval, set("/extra", "1"), "V2 plan has unexpected or missing compiler output fields"},
      {kApproval, set("/planId", R"("plan-v2-0A1B2C3D")"), "V2 planId must contain the compiler's eight lowercase hexadecimal digits"},
      {kApproval, set("/planId", R"("plan-v2-0a1b2c3d4")"), "V2 planId must contain the compiler's eight lowercase hexadecimal digits"},
  };
  // Each row edits its own freshly loaded plan, so no change carries over to the next row.
  for (const MutationCase& row : cases) {
    // Some rows share a message, such as the three for the route model of review, so a trace can
    // stand for more than one row.
    SCOPED_TRACE(row.message);
    PlanCase c = load_plan_case(row.fixture);
    row.mutate(c);
    const Result<void> result = resolve(c);
    // Ends the whole test at the first plan that is wrongly accepted, because error() below may be
    // read only from a failed result. The rows after it are then not run.
    ASSERT_FALSE(result.has_value());
    // Compares the full text, so a changed prefix or an added detail fails the row as surely as a
    // different rule would.
    EXPECT_EQ(result.error().display(), std::string("Database error: Invalid orchestration request: ") + row.message);
    // The text cannot prove the kind, since a plain database error could display the same words;
    // the kind is therefore checked on its own.
    EXPECT_TRUE(is_invalid_orchestration_request(result.error()));
  }
}

}  // namespace
}  // namespace qz::orchestration::plan
