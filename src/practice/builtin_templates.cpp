/*
 * Writes a starter set of six .docx documents into the _templates folder under a given root. The
 * locale selects one of three constant tables, and seed_builtin_templates passes the text of each
 * entry whose file name is still free to write_text_docx. Names already taken are left alone, so
 * seeding can be repeated without overwriting edited templates. The {{...}} fields are handed on
 * as they stand; nothing here fills them in.
 */
#include "practice/builtin_templates.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "practice/docx_package.hpp"

namespace qz::practice {
namespace {

// Both views point at string literals, so entries own nothing. The file name also decides whether
// an entry counts as seeded: after a rename here, the next run adds the new file beside the old
// one.
struct BuiltinTemplate {
  std::string_view file_name;
  std::string_view text;
};
using TemplateSet = std::array<BuiltinTemplate, 6>;

// The array size is part of the type: a seventh entry does not compile, but a missing one is
// silently filled with empty views, so every table must list all six.
constexpr TemplateSet kGenericTemplates{{
    {"claim.docx",
     "STATEMENT OF CLAIM\n\nClient: {{client.name}}\nCase: {{case.number}}\nCourt: {{case.court}}\n\nNotes: "
     "{{client.notes}}\nDate: {{date}}"},
    {"response.docx",
     "RESPONSE\n\nClient: {{client.name}}\nCase: {{case.number}}\nCourt: {{case.court}}\nStage: {{case.stage}}\n\n"
     "Notes: {{client.notes}}\nDate: {{date}}"},
    {"closing-submissions.docx",
     "CLOSING SUBMISSIONS\n\nClient: {{client.name}}\nCase: {{case.number}}\n\nNotes: {{client.notes}}\nDate: "
     "{{date}}"},
    {"notice.docx",
     "FORMAL NOTICE\n\nClient: {{client.name}}\nCase: {{case.number}}\n\nNotes: {{client.notes}}\nDate: {{date}}"},
    {"adjournment.docx",
     "ADJOURNMENT REQUEST\n\nClient: {{client.name}}\nCase: {{case.number}}\nCourt: {{case.court}}\n\nNotes: "
     "{{client.notes}}\nDate: {{date}}"},
    {"engagement-letter.docx", "ENGAGEMENT LETTER\n\nClient: {{client.name}}\n\nNotes: {{client.notes}}\nDate: {{date}}"},
}};

constexpr TemplateSet kRomanianTemplates{{
    {"cerere-chemare-judecata.docx",
     "CERERE DE CHEMARE IN JUDECATA\n\nSubsemnatul {{client.name}}, formulez prezenta cerere in dosarul nr. "
     "{{case.number}}, aflat pe rolul {{case.court}}, stadiu {{case.stage}}.\n\nNote: {{client.notes}}\nData: "
     "{{date}}"},
    {"intampinare.docx",
     "INTAMPINARE\n\nSubsemnatul {{client.name}}, in dosarul nr. {{case.number}}, aflat pe rolul {{case.court}}, "
     "stadiu {{case.stage}}.\n\nNote: {{client.notes}}\nData: {{date}}"},
    {"concluzii-scrise.docx",
     "CONCLUZII SCRISE\n\nPentru {{client.name}}, in dosarul nr. {{case.number}}, {{case.court}}, stadiu "
     "{{case.stage}}.\n\nNote: {{client.notes}}\nData: {{date}}"},
    {"notificare.docx",
     "NOTIFICARE / SOMATIE\n\nSubsemnatul {{client.name}} va notific in temeiul dosarului nr. {{case.number}}.\n\n"
     "Note: {{client.notes}}\nData: {{date}}"},
    {"cerere-amanare.docx",
     "CERERE DE AMANARE\n\nPentru {{client.name}}, dosarul nr. {{case.number}}, {{case.court}}, stadiu "
     "{{case.stage}}, solicitam acordarea unui nou termen.\n\nNote: {{client.notes}}\nData: {{date}}"},
    {"contract-asistenta-juridica.docx",
     "CONTRACT DE ASISTENTA JURIDICA\n\nIntre cabinet si {{client.name}}.\n\nNote: {{client.notes}}\nData: {{date}}"},
}};

constexpr TemplateSet kGermanTemplates{{
    {"klageschrift.docx",
     "KLAGESCHRIFT\n\n{{client.name}}\nAktenzeichen: {{case.number}}\nGericht: {{case.court}}\nStand: "
     "{{case.stage}}\n\nNotizen: {{client.notes}}\nDatum: {{date}}"},
    {"klageerwiderung.docx",
     "KLAGEEWIDERUNG\n\n{{client.name}}\nAktenzeichen: {{case.number}}\nGericht: {{case.court}}\nStand: "
     "{{case.stage}}\n\nNotizen: {{client.notes}}\nDatum: {{date}}"},
    {"schriftsatz.docx",
     "SCHRIFTSATZ\n\n{{client.name}}\nAktenzeichen: {{case.number}}\n\nNotizen: {{client.notes}}\nDatum: {{date}}"},
    {"mahnung.docx",
     "MAHNUNG\n\n{{client.name}}\nAktenzeichen: {{case.number}}\n\nNotizen: {{client.notes}}\nDatum: {{date}}"},
    {"terminsverlegung.docx",
     "ANTRAG AUF TERMINSVERLEGUNG\n\n{{client.name}}\nAktenzeichen: {{case.number}}\nGericht: {{case.court}}\n\n"
     "Notizen: {{client.notes}}\nDatum: {{date}}"},
    {"mandatsvertrag.docx", "MANDATSVERTRAG\n\nMandant: {{client.name}}\n\nNotizen: {{client.notes}}\nDatum: {{date}}"},
}};

// The match is exact: "ro-RO" selects the Romanian table, while "ro" or "ro_RO" gets the generic
// one. The tables share no file names, so seeding the same root under a second locale adds six
// more files.
const TemplateSet& templates_of(const std::string& locale) {
  if (locale == "ro-RO") return kRomanianTemplates;
  if (locale == "de-DE") return kGermanTemplates;
  return kGenericTemplates;
}

}  // namespace

StudioResult seed_builtin_templates(const std::string& root, const std::string& locale) {
  const auto folder = std::filesystem::path(root) / "_templates";
  std::error_code error;
  // Missing parents are created too, and a folder that already exists is not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return fail("Failed to create _templates: " + error.message());
  for (const auto& builtin : templates_of(locale)) {
    const auto target = folder / builtin.file_name;
    // The link itself is examined, so even a dangling link counts as taken and is not written
    // through. The type is tested instead of `error`, because a missing file may set that as well;
    // a status that cannot be read also skips the entry.
    if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) continue;
    // A failed write ends the seeding with its error. Templates written before it stay, and a
    // later call continues with the names still free.
    QZ_TRY_VOID(write_text_docx(target, builtin.text));
  }
  return {};
}

}  // namespace qz::practice
