#pragma once
// A manifest comes with the project, and a cloned project's manifest is
// written by whoever wrote the repository. Its shell commands and HTTP
// requests therefore run only when they are exactly what the capability's
// catalog entry says, or when the person at the machine approved this exact
// recipe for this run (through the confirmer, which the interface page
// cannot answer). Environment and stored-secret checks run nothing and need
// no approval.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "platform/confirm/confirmer.hpp"
#include "preflight/catalog.hpp"
#include "preflight/manifest.hpp"

namespace qz::preflight {

inline constexpr std::string_view kNotApproved = "not approved";

// A shell or probe recipe the catalog entry of its reference does not hold
// as is (no catalog counts as no entry).
[[nodiscard]] bool needs_approval(const ManifestCapability& capability, const CapabilityCatalog* catalog);

// SHA-256 of the recipe's written form.
[[nodiscard]] std::string recipe_fingerprint(const Verification& verification);

// Asks about this recipe; true only on an explicit confirmation.
boost::asio::awaitable<bool> approve_recipe(const confirm::Confirmer* confirmer, std::string project_path,
                                            ManifestCapability capability);

}  // namespace qz::preflight
