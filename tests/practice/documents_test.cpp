// Built-in templates, placeholder scans, document generation and version
// history, on a real cabinet in a temp folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/html_escape.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/document_generation.hpp"
#include "practice/document_history.hpp"
#include "practice/docx_package.hpp"
#include "practice/placeholders.hpp"
#include "practice/templates.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Runs the document features against a real cabinet on disk: built-in templates are seeded and
// listed, placeholders are scanned and replaced, documents are generated, and their versions are
// saved and restored. The later steps build on the earlier ones, since generation fills a template
// from the cabinet and also starts the history of the new document. Checks read the resulting
// files back, through part_text for packages and fs::read_file for plain ones, besides looking at
// returned values. Tests that need a client share the CabinetDocuments fixture, which makes a new
// cabinet for each test.
std::vector<std::string> template_names(const std::string& root) {
  const auto templates = list_templates(root).value();
  std::vector<std::string> names;
  for (const auto& t : templates) names.push_back(t.name);
  return names;
}

// Returns an empty string when no part has that name, so a check that expects some text in the
// part fails instead of crashing. An unreadable package throws from value() and fails the test.
std::string part_text(const std::filesystem::path& path, const std::string& name) {
  const auto parts = read_docx_parts(path).value();
  for (const auto& part : parts) {
    if (part.name == name) return part.data;
  }
  return {};
}

std::string document_text(const std::filesystem::path& path) { return part_text(path, "word/document.xml"); }

// Gives each test its own cabinet with the generic template set and one client, Alfa. root_ comes
// from the view that create_cabinet returns, not from a path assembled here, and folder_ is the
// client's folder below it.
class CabinetDocuments : public ::testing::Test {
 protected:
  // Both results are checked with ASSERT, because a failed ASSERT in SetUp keeps the test body
  // from running on a half-built cabinet.
  void SetUp() override {
    auto view = create_cabinet(temp_.path().string(), "Cabinet", "generic");
    ASSERT_TRUE(view.has_value()) << view.error();
    root_ = view->root;
    ASSERT_TRUE(create_client(root_, "Alfa").has_value());
    folder_ = std::filesystem::path(root_) / "Alfa";
  }

  qz::testing::ScopedTempDir temp_;
  std::string root_;
  std::filesystem::path folder_;
};

TEST(BuiltinTemplates, EachLocaleListsItsSetAndSeedingNeverOverwrites) {
  // The names are written in alphabetical order, and the comparison below is exact, so the listing
  // has to be sorted too.
  const std::pair<const char*, std::vector<std::string>> sets[] = {
      {"ro-RO",
       {"cerere-amanare.docx", "cerere-chemare-judecata.docx", "concluzii-scrise.docx",
        "contract-asistenta-juridica.docx", "intampinare.docx", "notificare.docx"}},
      {"generic",
       {"adjournment.docx", "claim.docx", "closing-submissions.docx", "engagement-letter.docx", "notice.docx",
        "response.docx"}},
      {"de-DE",
       {"klageerwiderung.docx", "klageschrift.docx", "mahnung.docx", "mandatsvertrag.docx", "schriftsatz.docx",
        "terminsverlegung.docx"}},
  };
  for (const auto& [locale, expected] : sets) {
    qz::testing::ScopedTempDir temp;
    auto view = create_cabinet(temp.path().string(), "C", locale);
    ASSERT_TRUE(view.has_value()) << view.error();
    // Removing the whole folder makes the listing bring the set back by itself, not just show what
    // create_cabinet left there.
    std::filesystem::remove_all(std::filesystem::path(view->root) / "_templates");
    EXPECT_EQ(template_names(view->root), expected) << locale;
  }

  qz::testing::ScopedTempDir temp;
  const std::string root = create_cabinet(temp.path().string(), "C", "generic").value().root;
  const auto claim = std::filesystem::path(root) / "_templates" / "claim.docx";
  // One template is changed and another deleted before the next listing. Six names prove that
  // notice.docx came back, and the text of claim.docx proves that the edited file was left alone.
  ASSERT_TRUE(write_text_docx(claim, "edited").has_value());
  std::filesystem::remove(std::filesystem::path(root) / "_templates" / "notice.docx");
  EXPECT_EQ(template_names(root).size(), 6u);
  EXPECT_NE(document_text(claim).find("<w:t>edited</w:t>"), std::string::npos);
  EXPECT_NE(document_text(std::filesystem::path(root) / "_templates" / "notice.docx").find("FORMAL NOTICE"),
            std::string::npos);
}

TEST_F(CabinetDocuments, ScanFindsWholeSplitAndHeaderPlaceholdersOnce) {
  // The name is given without its extension, and the result reports the full file name.
  auto scan = scan_placeholders(root_, "claim");
  ASSERT_TRUE(scan.has_value()) << scan.error();
  EXPECT_EQ(scan->name, "claim.docx");
  // The list comes back sorted and without repeats.
  EXPECT_EQ(scan->placeholders,
            (std::vector<std::string>{"case.court", "case.number", "client.name", "client.notes", "date"}));

  const auto custom = std::filesystem::path(root_) / "_templates" / "split.docx";
  // The first placeholder is split between two runs, with closing and opening tags in its middle,
  // and still counts as client.name. fee appears twice and is listed once. Spaces inside the
  // braces or a hyphen in the key make the text no placeholder, and the footnotes part is not
  // scanned.
  ASSERT_TRUE(write_docx_document(custom, {{.name = "word/document.xml",
                                            .data = "<w:t>{{client.</w:t></w:r><w:r><w:t>name}} {{fee}} {{fee}} "
                                                    "{{ date }} {{client-name}}</w:t>",
                                            .stored = false},
                                           {.name = "word/footnotes.xml", .data = "{{hidden}}", .stored = false}})
                  .has_value());
  EXPECT_EQ(scan_placeholders(root_, "split.docx").value().placeholders,
            (std::vector<std::string>{"client.name", "fee"}));
  EXPECT_EQ(scan_placeholders(root_, "nothing").error(), "Template 'nothing' was not found.");
}

TEST(Placeholders, ReplacementEscapesXmlAndTakesMarkupBetweenCharactersWithIt) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
    std::string expected;
  };
  // In the split case the tags inside the braces go away with the placeholder, and the outer pair
  // of w:t tags stays balanced around Alfa. Dollar signs must come out literally, because a regex
  // replacement would read $1 as a group. The key has to match exactly, so {{ k }} with spaces
  // remains, and an empty key matches {{}}.
  const Case cases[] = {
      {"a {{k}} b {{k}}", "k", "v", "a v b v"},
      {"<w:t>{{client.</w:t></w:r><w:r><w:t>name}}</w:t>", "client.name", "Alfa", "<w:t>Alfa</w:t>"},
      {"{{k}}", "k", "$1 $name", "$1 $name"},
      {"{{k</w:t>}}", "k", "$1", "$1"},
      {"{{ k }} {{other}}", "k", "v", "{{ k }} {{other}}"},
      {"{{}}", "", "empty", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_placeholder(c.text, c.key, c.value), c.expected) << c.text;
  // All five XML special characters are escaped, while the line break passes through unchanged.
  EXPECT_EQ(escape_xml_text("a&b<c>d\"e'f\ng"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\ng");
}

TEST_F(CabinetDocuments, GenerationFillsValuesAndNeverOverwrites) {
  ClientPatch patch;
  patch.notes = "R&D <urgent> \"now\" 'ok'\nline two";
  // The spaces around iban are trimmed before the key is used, as the {{iban}} template further
  // down shows.
  patch.extra_fields = std::vector<ExtraField>{{.key = " iban ", .label = "IBAN", .value = "RO49"},
                                               {.key = "  ", .label = "blank", .value = "unused"}};
  ASSERT_TRUE(update_client(root_, "Alfa", patch).has_value());
  // A key may arrive with braces and spaces around it and still fill {{fee}}. The second entry
  // tries to replace a built-in value, and the client's real name must win.
  const std::map<std::string, std::string> extra{{" {{fee}} ", "100 $1"}, {"client.name", "Impostor"}};

  auto first = render_document_template(root_, "Alfa", std::nullopt, "claim", extra, "2025-03-04");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->file_name, "2025-03-04 claim.docx");
  const std::string text = document_text(first->path);
  EXPECT_NE(text.find("Client: Alfa\n"), std::string::npos) << text;
  // Without a case its placeholders stay in the text as they are, so the gap remains visible in
  // the document.
  EXPECT_NE(text.find("Case: {{case.number}}"), std::string::npos);
  EXPECT_NE(text.find("R&amp;D &lt;urgent&gt; &quot;now&quot; &apos;ok&apos;\nline two"), std::string::npos);
  EXPECT_NE(text.find("Date: 2025-03-04"), std::string::npos);
  // Values are filled in the header part as well, not just in the document body.
  EXPECT_NE(part_text(first->path, "word/header1.xml").find("<w:t>2025-03-04</w:t>"), std::string::npos);
  // The escaped values keep the document well-formed for an outside parser.
  const auto body = temp_.path() / "document.xml";
  std::ofstream(body, std::ios::binary) << text;
  EXPECT_EQ(std::system(("xmllint --noout '" + body.string() + "'").c_str()), 0);
  EXPECT_EQ(std::system(("unzip -tq '" + first->path + "' >/dev/null").c_str()), 0);

  // A blank case slug is treated like no case. The plain name is taken by now, so the file gets
  // the suffix -2, and the next one gets -3.
  EXPECT_EQ(render_document_template(root_, "Alfa", std::string("  "), "claim", {}, "2025-03-04")->file_name,
            "2025-03-04 claim-2.docx");
  EXPECT_EQ(render_document_template(root_, "Alfa", std::nullopt, "claim", {}, "2025-03-04")->file_name,
            "2025-03-04 claim-3.docx");
  // Once the plain name is free it is used again: the number comes from what exists in the folder,
  // not from a running counter.
  std::filesystem::remove(folder_ / "2025-03-04 claim.docx");
  EXPECT_EQ(render_document_template(root_, "Alfa", std::nullopt, "claim", {}, "2025-03-04")->file_name,
            "2025-03-04 claim.docx");

  // A first version labelled "generated" is saved with every document.
  auto history = list_document_history(root_, "Alfa", "2025-03-04 claim-2.docx").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].label, "generated");

  // Extra values, client extra fields and a case without a court.
  const auto custom = std::filesystem::path(root_) / "_templates" / "fee.docx";
  // An extra field of the client can be reached by its bare key or with the client. prefix, so
  // both forms give RO49. The brackets make an empty court visible.
  ASSERT_TRUE(write_text_docx(custom, "{{fee}} {{iban}} {{client.iban}} {{case.number}} [{{case.court}}]").has_value());
  auto draft = create_case(root_, "Alfa", std::nullopt).value();
  // With a case chosen, a missing court becomes empty text, unlike the generation without a case,
  // which keeps the placeholder.
  auto with_case = render_document_template(root_, "Alfa", draft.number_slug, "fee", extra, "2025-03-04");
  ASSERT_TRUE(with_case.has_value()) << with_case.error();
  EXPECT_NE(document_text(with_case->path).find("100 $1 RO49 RO49 " + draft.number + " []"), std::string::npos)
      << document_text(with_case->path);
}

TEST_F(CabinetDocuments, GenerationFailuresLeaveNoDocument) {
  EXPECT_EQ(render_document_template(root_, "Alfa", std::nullopt, "missing", {}, "2025-03-04").error(),
            "Template 'missing' was not found.");
  // The file exists under a template name, so the lookup succeeds and the failure comes from
  // reading it as a package.
  std::ofstream(std::filesystem::path(root_) / "_templates" / "broken.docx") << "not a package";
  EXPECT_TRUE(render_document_template(root_, "Alfa", std::nullopt, "broken", {}, "2025-03-04")
                  .error()
                  .starts_with("Failed to read docx"));
  // The failed generation must not leave a file under the name it would have used.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "2025-03-04 broken.docx"));
  EXPECT_EQ(render_document_template(root_, "Nobody", std::nullopt, "claim", {}, "2025-03-04").error(),
            "Client 'Nobody' was not found in this cabinet.");
}

TEST_F(CabinetDocuments, HistorySavesListsAndRestores) {
  const auto offer = folder_ / "Offer.docx";
  std::ofstream(offer) << "one";
  // Spaces around the document name are trimmed, and the space inside the label becomes a hyphen,
  // which gives the file name 1-Before-hearing.docx.
  auto first = save_document_version(root_, "Alfa", " Offer.docx ", "Before hearing");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->label, "Before-hearing");
  EXPECT_EQ(first->file_name, "1-Before-hearing.docx");
  EXPECT_TRUE(first->created_at.ends_with("+00:00"));
  // The history folder is named after the document without its extension.
  const auto history = folder_ / ".history" / "Offer";
  // Pins the layout of the manifest as well: key order, two-space indent and the schema version at
  // the top.
  EXPECT_TRUE(fs::read_file(history / "manifest.json")
                  .value()
                  .starts_with("{\n  \"schemaVersion\": 1,\n  \"fileName\": \"Offer.docx\",\n  \"versions\": ["));

  // An empty label and the reserved name CON both fall back to version, while a/b:c loses its
  // separators and becomes abc. These saves make versions 2 to 4, and the listing below checks
  // them.
  for (const char* label : {"", "CON", "a/b:c"}) {
    std::ofstream(offer) << "two";
    (void)save_document_version(root_, "Alfa", "Offer.docx", label);
  }
  auto listed = list_document_history(root_, "Alfa", "Offer.docx").value();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[1].file_name, "2-version.docx");
  EXPECT_EQ(listed[2].label, "version");
  EXPECT_EQ(listed[3].label, "abc");

  // A sibling with another extension shares the history.
  std::ofstream(folder_ / "Offer.pdf") << "pdf";
  // The PDF gets number 5, because numbering continues in the shared manifest instead of starting
  // again at 1.
  EXPECT_EQ(save_document_version(root_, "Alfa", "Offer.pdf", "x").value().n, 5u);

  // Restoring first saves the current content under the label before-restore, so the replaced text
  // can be recovered. With five versions before it, that copy becomes number 6, and Offer.docx
  // goes back to one.
  auto restored = restore_document_version(root_, "Alfa", "Offer.docx", "1");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  // The returned version is the one restored, not the backup made on the way.
  EXPECT_EQ(restored->label, "Before-hearing");
  EXPECT_EQ(fs::read_file(offer).value(), "one");
  listed = list_document_history(root_, "Alfa", "Offer.docx").value();
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed.back().label, "before-restore");
  EXPECT_EQ(listed.back().n, 6u);

  EXPECT_EQ(restore_document_version(root_, "Alfa", "Offer.docx", "42").error(), "History version '42' was not found.");
  // Listing does not need the document to exist: no history simply gives an empty list.
  EXPECT_TRUE(list_document_history(root_, "Alfa", "Never.docx").value().empty());
  // The file is created so that the missing history is what the restore has to report.
  std::ofstream(folder_ / "Never.docx") << "x";
  EXPECT_EQ(restore_document_version(root_, "Alfa", "Never.docx", "1").error(),
            "No history exists for this document.");
  EXPECT_EQ(save_document_version(root_, "Alfa", "Gone.docx", "x").error(), "Document 'Gone.docx' was not found.");
  // A document name must be a plain file name, so a path into a subfolder is refused even before
  // asking whether the file exists.
  EXPECT_EQ(save_document_version(root_, "Alfa", "cases/Offer.docx", "x").error(), "Invalid document name.");
  EXPECT_EQ(save_document_version(root_, "Alfa", "  ", "x").error(), "Document name cannot be empty.");

  // A manifest without its versions blocks saving and restoring.
  std::ofstream(history / "manifest.json", std::ios::trunc) << R"({"schemaVersion":1,"fileName":"Offer.docx"})";
  // The save must stop here: carrying on as if the list were empty would start the numbering again
  // beside the existing version files.
  EXPECT_TRUE(save_document_version(root_, "Alfa", "Offer.docx", "x")
                  .error()
                  .starts_with("Failed to parse history manifest: missing field `versions`"));
}

}  // namespace
}  // namespace qz::practice
