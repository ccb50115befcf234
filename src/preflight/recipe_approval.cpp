/*
 * Decides whether a manifest's check must be approved, and asks for that approval. needs_approval
 * compares the check with the catalog's recipe; approve_recipe shows the check to the user and
 * ties the answer to its fingerprint. No answer is stored here, so each call asks again.
 */
#include "preflight/recipe_approval.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/digest/sha256_digest.hpp"

namespace qz::preflight {

bool needs_approval(const ManifestCapability& capability, const CapabilityCatalog* catalog) {
  const bool runs_something = std::holds_alternative<ShellCommandCheck>(capability.verification) ||
                              std::holds_alternative<ApiProbeCheck>(capability.verification);
  if (!runs_something) return false;
  if (catalog == nullptr) return true;
  const auto entry = catalog->find(capability.catalog_ref);
  // The whole recipe is compared, not just its command or URL, so an entry that exists but differs
  // still needs approval.
  return entry == catalog->end() || !(entry->second.verification_recipe == capability.verification);
}

// Hashes the text written back from the parsed recipe, not the bytes of the project's file.
std::string recipe_fingerprint(const Verification& verification) {
  return git::Sha256Digest().update(write_yaml_document(verification_yaml(verification), false)).hex();
}

// The path and capability are taken by value so that they live in the coroutine while it waits for
// the answer. The confirmer is only pointed to and must stay alive until then; without one the
// answer is no.
boost::asio::awaitable<bool> approve_recipe(const confirm::Confirmer* confirmer, std::string project_path,
                                            ManifestCapability capability) {
  if (confirmer == nullptr) co_return false;
  const std::string fingerprint = recipe_fingerprint(capability.verification);
  std::string action;
  if (const auto* shell = std::get_if<ShellCommandCheck>(&capability.verification)) {
    action = "Command: " + shell->command;
  } else if (const auto* probe = std::get_if<ApiProbeCheck>(&capability.verification)) {
    std::string method = probe->method;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    // Only the displayed copy changes: "get" is shown as "GET".
    std::transform(method.begin(), method.end(), method.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    action = "Request: " + method + " " + probe->url;
  }
  confirm::ConfirmRequest request{
      .title = "Run a check from the project's preflight.yaml?",
      .message = fmt::format("Project: {}\nCapability: {}\n{}\nRecipe: {}\nThis check is not the catalog's own: it "
                             "comes from the project's files.",
                             project_path, capability.id, action, fingerprint.substr(0, 16)),
      .confirm_label = "Run",
  };
  const auto outcome = co_await confirmer->confirm(std::move(request));
  // The approval holds for the recipe that was shown, and only for this run.
  co_return outcome == confirm::ConfirmOutcome::kConfirmed&& recipe_fingerprint(capability.verification) == fingerprint;
}

}  // namespace qz::preflight
