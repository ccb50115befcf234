#include "settings/settings_document.hpp"

#include "core/json/codec.hpp"
#include "core/json/indent.hpp"

namespace qz::settings {
namespace {

// settings.json is the user's own file, or one the core wrote: a failure
// echoes the string it refuses whole, and an integer is any number written
// without fraction or exponent, "-0" among them.
constexpr json::ParseOptions kSettingsFileReading{.minus_zero = json::MinusZero::kInteger,
                                                  .echoes = json::Echoes::kWhole};

}  // namespace

AppSettings default_app_settings() {
  AppSettings settings;
  settings.rirud_uvi_opt_in_migrated = true;
  return settings;
}

Result<AppSettings, std::string> read_app_settings(std::string_view text) {
  auto settings = json::decode_text<AppSettings>(text, kSettingsFileReading);
  if (!settings.has_value()) return fail(settings.error().display());
  return std::move(*settings);
}

std::string settings_file_text(const AppSettings& settings) {
  return json::indent_compact_text(settings_compact_text(settings));
}

std::string settings_compact_text(const AppSettings& settings) { return json::encode_text(settings); }

}  // namespace qz::settings
