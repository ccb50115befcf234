/*
 * Builds the JSON text of each preflight event and passes it to the application handle. Every
 * function writes one object into its own local string, closes it and only then emits it, so no
 * state is shared between calls. Ids are written as plain strings, while whole records go through
 * the codec described by their RecordTraits.
 */
#include "preflight/preflight_events.hpp"

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"

namespace qz::preflight {

void emit_verification_started(const shell::ApplicationHandle& app, std::string_view project_id,
                               std::string_view capability_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("projectId");
  w.string(project_id);
  w.key("capabilityId");
  w.string(capability_id);
  w.end_object();
  app.emit_json(kVerificationStartedEvent, out);
}

// Both ids come from the status itself, so the outer keys and the nested record cannot disagree.
void emit_verification_complete(const shell::ApplicationHandle& app, const PreflightCapabilityStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("projectId");
  w.string(status.project_id);
  w.key("capabilityId");
  w.string(status.capability_id);
  w.key("status");
  // encode_text already returns JSON text, so it goes in raw; written as a string it would arrive
  // quoted instead of as an object.
  w.raw(json::encode_text(status));
  w.end_object();
  app.emit_json(kVerificationCompleteEvent, out);
}

// A hit holds no project id of its own, which is why the caller passes it and it is written beside
// the hit.
void emit_detection_hit(const shell::ApplicationHandle& app, std::string_view project_id,
                        const PreflightDetectionHit& hit) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("projectId");
  w.string(project_id);
  w.key("hit");
  w.raw(json::encode_text(hit));
  w.end_object();
  app.emit_json(kDetectionHitEvent, out);
}

void emit_installer_progress(const shell::ApplicationHandle& app, std::string_view project_id,
                             std::string_view capability_id, std::string_view line, std::string_view stream) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("projectId");
  w.string(project_id);
  w.key("capabilityId");
  w.string(capability_id);
  w.key("line");
  w.string(line);
  w.key("stream");
  w.string(stream);
  w.end_object();
  app.emit_json(kInstallerProgressEvent, out);
}

// The summary also holds a project id and the two are not compared here, so the caller must pass
// the same one.
void emit_all_complete(const shell::ApplicationHandle& app, std::string_view project_id,
                       const PreflightStatusSummary& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("projectId");
  w.string(project_id);
  w.key("status");
  w.raw(json::encode_text(status));
  w.end_object();
  app.emit_json(kAllCompleteEvent, out);
}

}  // namespace qz::preflight
