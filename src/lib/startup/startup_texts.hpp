#pragma once
// The texts the native start-up shows before the interface exists, one set
// per interface locale (0 English, 1 Romanian, 2 German).

#include <array>
#include <cstdint>
#include <string_view>

#include "core/app_version.hpp"

namespace qz::lib {

inline constexpr std::string_view kAppVersionText = kApplicationVersion;

struct StartupTexts {
  std::string_view splash_label;
  std::string_view splash_tagline;
  std::string_view progress_4;
  std::string_view progress_9;
  std::string_view progress_14;
  std::string_view progress_19;
  std::string_view progress_24;
  // Handed to the setup hook for its 28 % report.
  std::string_view loading_interface;
};

inline constexpr std::array<StartupTexts, 3> kStartupTexts = {{
    {"Starting…", "for Claude Code, Codex, OpenCode & Grok", "Starting Quillarbor", "Backing up your data",
     "Preparing the database", "Tidying up past sessions", "Starting services", "Loading interface"},
    {"Se pornește…", "pentru Claude Code, Codex, OpenCode și Grok", "Se pornește Quillarbor",
     "Se creează copia de siguranță a datelor", "Se pregătește baza de date", "Se curăță sesiunile anterioare",
     "Se pornesc serviciile", "Se încarcă interfața"},
    {"Wird gestartet…", "für Claude Code, Codex, OpenCode & Grok", "Quillarbor wird gestartet",
     "Ihre Daten werden gesichert", "Datenbank wird vorbereitet", "Frühere Sitzungen werden bereinigt",
     "Dienste werden gestartet", "Benutzeroberfläche wird geladen"},
}};

// The texts of `locale_index`; English for an index out of range.
[[nodiscard]] inline const StartupTexts& startup_texts(std::uint8_t locale_index) {
  return kStartupTexts[locale_index < kStartupTexts.size() ? locale_index : 0];
}

}  // namespace qz::lib
