/*
 * Reads a project's preflight manifest from YAML into records and writes it back as YAML or JSON.
 * Loading goes from file bytes through a UTF-8 check and the YAML tree to one reader per level,
 * each handing its first error up to the caller. Writing builds an output tree and reads the text
 * back before returning it, so the readers and the writer have to change together. The word tables
 * are shared by reading and writing and tie each enum value to its spelling.
 */
#include "preflight/manifest.hpp"

#include <array>
#include <cerrno>

#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "preflight/yaml_tree.hpp"

namespace qz::preflight {
namespace {

// The position of a word is the enum's numeric value: reading casts the index to
// CapabilityCategory and writing indexes with it. "guided_human" is index 1, as is kGuidedHuman,
// so a new or moved enumerator needs the same change here.
constexpr std::array<std::string_view, 3> kCategoryWords = {"auto_resolvable", "guided_human",
                                                            "pre_existing_detection"};
// Must keep the order of StorageKind for the same reason.
constexpr std::array<std::string_view, 4> kStorageWords = {"secret_box", "env_var", "project_env_file", "ormel_store"};
// Both places that report a missing manifest start with this text, and is_missing_manifest knows
// the case by it alone.
constexpr std::string_view kNoManifestPrefix = "No preflight.yaml at ";

// A null-like node means no storage and is not an error. Anything else must give both kind and
// key.
YamlResult<std::optional<CapabilityStorage>> read_storage(const YamlNode& node) {
  if (node.is_null_like()) return std::optional<CapabilityStorage>();
  // Optionals tell a field that was absent from one that was given as empty text.
  std::optional<StorageKind> kind;
  std::optional<std::string> key;
  QZ_TRY_VOID(read_mapping_fields(node, "struct Storage", {"kind", "key"},
                                  [&](std::string_view field, const YamlNode& value) -> YamlResult<void> {
                                    if (field == "kind") {
                                      QZ_TRY(auto index, read_word(value, kStorageWords));
                                      kind = static_cast<StorageKind>(index);
                                    } else {
                                      QZ_TRY(auto text, read_scalar_text(value));
                                      key = std::move(text);
                                    }
                                    return {};
                                  }));
  if (!kind) return fail(missing_field(node, "kind"));
  if (!key) return fail(missing_field(node, "key"));
  return std::optional<CapabilityStorage>(CapabilityStorage{*kind, std::move(*key)});
}

// Returns the bare list, as env_vars is the one hint kept; without that field the list is empty.
YamlResult<std::vector<std::string>> read_detection_hints(const YamlNode& node) {
  std::vector<std::string> env_vars;
  QZ_TRY_VOID(read_mapping_fields(node, "struct DetectionHints", {"env_vars"},
                                  [&](std::string_view, const YamlNode& value) -> YamlResult<void> {
                                    QZ_TRY(auto names, read_text_sequence(value, false, true));
                                    env_vars = std::move(names);
                                    return {};
                                  }));
  return env_vars;
}

// Fields that may be absent go straight into the record and otherwise keep its defaults. The five
// required ones are collected in optionals first, so that a missing one can be told from an empty
// one and reported by name.
YamlResult<ManifestCapability> read_capability(const YamlNode& node) {
  ManifestCapability capability;
  std::optional<std::string> id, catalog_ref, name;
  std::optional<CapabilityCategory> category;
  std::optional<Verification> verification;
  QZ_TRY_VOID(
      read_mapping_fields(node, "struct Capability",
                          {"id", "catalog_ref", "name", "category", "purpose", "sessions_requiring", "storage",
                           "verification", "value_validation", "required", "blocks_self_drive", "detection_hints"},
                          [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                            if (key == "id" || key == "catalog_ref" || key == "name") {
                              QZ_TRY(auto text, read_scalar_text(value));
                              (key == "id" ? id : key == "name" ? name : catalog_ref) = std::move(text);
                            } else if (key == "category") {
                              QZ_TRY(auto index, read_word(value, kCategoryWords));
                              category = static_cast<CapabilityCategory>(index);
                            } else if (key == "purpose") {
                              QZ_TRY(auto text, read_optional_scalar_text(value));
                              capability.purpose = std::move(text);
                            } else if (key == "sessions_requiring") {
                              QZ_TRY(auto sessions, read_text_sequence(value, false, true));
                              capability.sessions_requiring = std::move(sessions);
                            } else if (key == "storage") {
                              QZ_TRY(auto storage, read_storage(value));
                              capability.storage = std::move(storage);
                            } else if (key == "verification") {
                              QZ_TRY(auto recipe, read_verification(value));
                              verification = std::move(recipe);
                            } else if (key == "value_validation") {
                              QZ_TRY(auto rule, read_value_validation(value));
                              capability.value_validation = std::move(rule);
                            } else if (key == "required" || key == "blocks_self_drive") {
                              QZ_TRY(bool flag, read_boolean(value));
                              (key == "required" ? capability.required : capability.blocks_self_drive) = flag;
                            } else {
                              // This branch stands for detection_hints, the one listed name not
                              // tested above. A name added to the list needs its own branch before
                              // it, or its value would be read as hints.
                              QZ_TRY(auto env_vars, read_detection_hints(value));
                              capability.env_vars = std::move(env_vars);
                            }
                            return {};
                          }));
  // Checked once the mapping has been read, so a bad value is reported before a missing field.
  // With several missing, the first in this order is named.
  if (!id) return fail(missing_field(node, "id"));
  if (!catalog_ref) return fail(missing_field(node, "catalog_ref"));
  if (!name) return fail(missing_field(node, "name"));
  if (!category) return fail(missing_field(node, "category"));
  if (!verification) return fail(missing_field(node, "verification"));
  capability.id = std::move(*id);
  capability.catalog_ref = std::move(*catalog_ref);
  capability.name = std::move(*name);
  capability.category = *category;
  capability.verification = std::move(*verification);
  return capability;
}

YamlResult<Manifest> read_manifest(const YamlNode& node) {
  // Gives a document that is a list or plain text a type error for the manifest as a whole.
  if (node.kind != YamlNode::Kind::kMapping) return fail(invalid_type(node, "struct Manifest"));
  Manifest manifest;
  std::optional<std::string> schema_version, project;
  QZ_TRY_VOID(read_mapping_fields(
      node, "struct Manifest", {"schema_version", "project", "generated_by", "generated_at", "capabilities"},
      [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
        if (key == "schema_version" || key == "project") {
          QZ_TRY(auto text, read_scalar_text(value));
          (key == "project" ? project : schema_version) = std::move(text);
        } else if (key == "generated_by" || key == "generated_at") {
          QZ_TRY(auto text, read_optional_scalar_text(value));
          (key == "generated_by" ? manifest.generated_by : manifest.generated_at) = std::move(text);
        } else {
          // A kNothing value leaves the list empty; other kinds that are not a sequence are an
          // error.
          if (value.kind == YamlNode::Kind::kNothing) return {};
          if (value.kind != YamlNode::Kind::kSequence) return fail(invalid_type(value, "a sequence"));
          for (const auto& item : value.items) {
            // One unreadable capability fails the whole manifest, so a caller never gets a
            // shortened list.
            QZ_TRY(auto capability, read_capability(item));
            manifest.capabilities.push_back(std::move(capability));
          }
        }
        return {};
      }));
  if (!schema_version) return fail(missing_field(node, "schema_version"));
  if (!project) return fail(missing_field(node, "project"));
  manifest.schema_version = std::move(*schema_version);
  manifest.project = std::move(*project);
  return manifest;
}

YamlOut text_list(const std::vector<std::string>& texts) {
  YamlOut out = YamlOut::sequence();
  for (const auto& text : texts) out.items.push_back(YamlOut::of(text));
  return out;
}

// Builds the tree with the same key names the readers accept. Each key is written even when its
// value is absent or empty, so the layout does not depend on the content.
YamlOut manifest_yaml(const Manifest& manifest) {
  YamlOut capabilities = YamlOut::sequence();
  for (const auto& capability : manifest.capabilities) {
    // Stays null when there is no storage, which read_storage turns back into an unset optional.
    YamlOut storage = YamlOut::null();
    if (capability.storage) {
      storage = YamlOut::mapping();
      storage.add("kind", YamlOut::of(std::string(kStorageWords[static_cast<std::size_t>(capability.storage->kind)])))
          .add("key", YamlOut::of(capability.storage->key));
    }
    YamlOut hints = YamlOut::mapping();
    hints.add("env_vars", text_list(capability.env_vars));
    YamlOut entry = YamlOut::mapping();
    entry.add("id", YamlOut::of(capability.id))
        .add("catalog_ref", YamlOut::of(capability.catalog_ref))
        .add("name", YamlOut::of(capability.name))
        .add("category", YamlOut::of(std::string(kCategoryWords[static_cast<std::size_t>(capability.category)])))
        .add("purpose", YamlOut::of(capability.purpose))
        .add("sessions_requiring", text_list(capability.sessions_requiring))
        .add("storage", std::move(storage))
        .add("verification", verification_yaml(capability.verification))
        .add("value_validation", value_validation_yaml(capability.value_validation))
        .add("required", YamlOut::of(capability.required))
        .add("blocks_self_drive", YamlOut::of(capability.blocks_self_drive))
        .add("detection_hints", std::move(hints));
    capabilities.items.push_back(std::move(entry));
  }
  YamlOut root = YamlOut::mapping();
  root.add("schema_version", YamlOut::of(manifest.schema_version))
      .add("project", YamlOut::of(manifest.project))
      .add("generated_by", YamlOut::of(manifest.generated_by))
      .add("generated_at", YamlOut::of(manifest.generated_at))
      .add("capabilities", std::move(capabilities));
  return root;
}

void text_list_json(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

}  // namespace

// With duplicate ids the first one wins. The pointer goes into the capabilities vector, so it is
// valid only while the manifest lives and that vector is not changed.
const ManifestCapability* Manifest::find(std::string_view capability_id) const {
  for (const auto& capability : capabilities) {
    if (capability.id == capability_id) return &capability;
  }
  return nullptr;
}

std::filesystem::path manifest_path(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / kManifestFileName;
}

// Takes text already in memory and adds no prefix to errors; load_preflight_manifest adds "invalid
// manifest: " to them.
Result<Manifest, std::string> parse_manifest_text(std::string_view text) {
  QZ_TRY(auto document, parse_single_yaml_document(text));
  return read_manifest(document);
}

Result<Manifest, std::string> load_preflight_manifest(std::string_view project_path) {
  const auto path = manifest_path(project_path);
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as present here and goes on to
  // the read. The error codes are ignored because the read reports its own failure.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored)) &&
      !std::filesystem::exists(path, ignored)) {
    return fail(std::string(kNoManifestPrefix) + path.string());
  }
  auto bytes = qz::fs::read_file(path);
  if (!bytes.has_value()) {
    // The file can vanish after the check above, and a dangling link also fails with ENOENT. Both
    // get the same message as a file that was never there, so is_missing_manifest holds for them
    // too.
    if (bytes.error().os_code() == ENOENT) return fail(std::string(kNoManifestPrefix) + path.string());
    // The system's own text: the interface shows it as the reason.
    return fail(bytes.error().io.display());
  }
  // Checked before parsing, so bad bytes are reported as an encoding problem and not as an invalid
  // manifest.
  if (!is_valid_utf8(*bytes)) return fail(std::string("stream did not contain valid UTF-8"));
  auto manifest = parse_manifest_text(*bytes);
  if (!manifest.has_value()) return fail("invalid manifest: " + manifest.error());
  return std::move(*manifest);
}

// Tests the text of the error, so a caller must pass the load error unchanged, with nothing put in
// front of it.
bool is_missing_manifest(std::string_view load_error) { return load_error.starts_with(kNoManifestPrefix); }

// Returns only text that parses back to an equal manifest, so a value that the YAML form would
// alter is caught before anything is saved.
Result<std::string, std::string> manifest_to_yaml(const Manifest& manifest) {
  const YamlOut tree = manifest_yaml(manifest);
  // The form with literal blocks is preferred; the one without them is tried only when the first
  // does not read back the same.
  for (bool literal_blocks : {true, false}) {
    std::string text = write_yaml_document(tree, literal_blocks);
    auto back = parse_manifest_text(text);
    if (back.has_value() && *back == manifest) return text;
  }
  // Reached when both forms failed. The second is parsed again to tell text that cannot be read
  // from text that reads as something different.
  auto back = parse_manifest_text(write_yaml_document(tree, false));
  return fail(back.has_value() ? std::string("the written manifest does not read back unchanged")
                               : "the written manifest does not read back: " + back.error());
}

// Copies the three fields detection needs, in manifest order, so the result does not depend on the
// manifest staying alive.
std::vector<DetectionCapability> detection_view(const Manifest& manifest) {
  std::vector<DetectionCapability> view;
  for (const auto& capability : manifest.capabilities) {
    view.push_back({capability.id, capability.category, capability.env_vars});
  }
  return view;
}

// Uses the same keys in the same order as manifest_yaml, so a field added to one belongs in the
// other. The calls are sequential: each key must be followed by exactly one value, and each begin
// needs its end.
void write_manifest_json(json::Writer& w, const Manifest& manifest) {
  w.begin_object();
  w.key("schema_version");
  w.string(manifest.schema_version);
  w.key("project");
  w.string(manifest.project);
  w.key("generated_by");
  write_optional_text(w, manifest.generated_by);
  w.key("generated_at");
  write_optional_text(w, manifest.generated_at);
  w.key("capabilities");
  w.begin_array();
  for (const auto& capability : manifest.capabilities) {
    w.begin_object();
    w.key("id");
    w.string(capability.id);
    w.key("catalog_ref");
    w.string(capability.catalog_ref);
    w.key("name");
    w.string(capability.name);
    w.key("category");
    w.string(kCategoryWords[static_cast<std::size_t>(capability.category)]);
    w.key("purpose");
    write_optional_text(w, capability.purpose);
    w.key("sessions_requiring");
    text_list_json(w, capability.sessions_requiring);
    w.key("storage");
    // Both branches write a value, since the key "storage" is already out and would otherwise be
    // left without one.
    if (capability.storage) {
      w.begin_object();
      w.key("kind");
      w.string(kStorageWords[static_cast<std::size_t>(capability.storage->kind)]);
      w.key("key");
      w.string(capability.storage->key);
      w.end_object();
    } else {
      w.null();
    }
    w.key("verification");
    write_verification_json(w, capability.verification);
    w.key("value_validation");
    write_value_validation_json(w, capability.value_validation);
    w.key("required");
    w.boolean(capability.required);
    w.key("blocks_self_drive");
    w.boolean(capability.blocks_self_drive);
    w.key("detection_hints");
    // The list is wrapped in an object to match the nesting of the YAML form, though the record
    // holds env_vars directly.
    w.begin_object();
    w.key("env_vars");
    text_list_json(w, capability.env_vars);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace qz::preflight
