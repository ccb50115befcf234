/*
 * Checks how capabilities a user already has are found, either as a stored secret or as a set
 * environment variable. A fake machine supplies both lookups and counts the store reads. The
 * detection runs over small manifests and its result is compared as JSON text, which fixes field
 * names, order and number format together. A stored secret comes before any variable, and a
 * capability found in neither place leaves no entry.
 */
#include "preflight/detect_existing.hpp"

#include <map>

#include "core/json/codec.hpp"

namespace qz::preflight {
namespace {

using Category = CapabilityCategory;

// Both lookups capture this, so a Machine must outlive the functions it hands out and must not be
// moved while they are in use.
struct Machine {
  std::map<std::string, std::string> env;
  std::map<std::string, bool> secrets;  // "<project>.<capability>"
  bool store_broken = false;
  int store_reads = 0;

  StoredSecretLookup store() {
    return [this](std::string_view project, std::string_view capability) -> Result<bool, std::string> {
      // Counted before the failure check, so a read that fails is counted too.
      ++store_reads;
      if (store_broken) return fail(std::string("preflight_secrets.json is unreadable"));
      return secrets.contains(std::string(project) + "." + std::string(capability));
    };
  }
  EnvironmentLookup environment() {
    return [this](const std::string& name) -> const char* {
      auto it = env.find(name);
      // As with getenv, null means unset and an empty string means set but empty. The pointer
      // refers to the map's own string and lasts until that entry changes.
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
};

std::string detect_json(Machine& machine, const std::vector<DetectionCapability>& manifest) {
  return json::encode_text(detect_existing_capabilities(manifest, "proj-1", machine.store(), machine.environment()));
}

TEST(DetectExistingCapabilities, SecretWinsThenFirstSetVariable) {
  Machine machine;
  machine.secrets["proj-1.stripe"] = true;
  // "\xFF" is not valid UTF-8. For github, BAD and the empty A_TOKEN are both passed over, and
  // B_TOKEN is the first usable variable.
  machine.env = {{"STRIPE_KEY", "sk"}, {"A_TOKEN", ""}, {"B_TOKEN", "value"}, {"BAD", "\xFF"}};
  const std::vector<DetectionCapability> manifest = {
      {"stripe", Category::kPreExistingDetection, {"STRIPE_KEY"}},
      {"github", Category::kPreExistingDetection, {"BAD", "A_TOKEN", "B_TOKEN"}},
      {"nothing", Category::kPreExistingDetection, {}},
      {"guided", Category::kGuidedHuman, {"B_TOKEN"}},
  };
  EXPECT_EQ(detect_json(machine, manifest),
            R"([{"capabilityId":"stripe","source":"secret_store","confidence":1.0,"suggestion":"Already saved for this project"},)"
            R"({"capabilityId":"github","source":"env_var","confidence":0.85,"suggestion":"$B_TOKEN is set on your system"}])");
  EXPECT_EQ(machine.store_reads, 3);  // the guided capability is skipped before the store
}

// An unreadable store counts as "not stored" for every capability.
TEST(DetectExistingCapabilities, BrokenStoreFallsThroughToTheEnvironment) {
  Machine machine;
  machine.store_broken = true;
  machine.env = {{"STRIPE_KEY", "sk"}};
  EXPECT_EQ(detect_json(machine, {{"stripe", Category::kPreExistingDetection, {"STRIPE_KEY"}},
                                  {"other", Category::kPreExistingDetection, {"MISSING"}}}),
            R"([{"capabilityId":"stripe","source":"env_var","confidence":0.85,"suggestion":"$STRIPE_KEY is set on your system"}])");
  // One read for each capability: the first failure does not stop the store from being asked
  // again.
  EXPECT_EQ(machine.store_reads, 2);
  // STRIPE_KEY is still set, so the empty result comes from the category alone.
  EXPECT_EQ(detect_json(machine, {{"auto", Category::kAutoResolvable, {"STRIPE_KEY"}}}), "[]");
}

}  // namespace
}  // namespace qz::preflight
