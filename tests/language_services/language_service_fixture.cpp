/*
 * Keeps QZ_FAKE_LSP_SERVER, the fake server's path, out of the header.
 */
#include "language_services/language_service_fixture.hpp"

namespace qz::language_services {

std::filesystem::path LanguageServiceFixture::fake_server_path() { return QZ_FAKE_LSP_SERVER; }

}  // namespace qz::language_services
