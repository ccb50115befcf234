/*
 * Supplies the two fixed answers with which the server describes itself, each as a view of
 * finished JSON text. The catalogue is a compile-time constant, while the initialize result is
 * assembled once, on its first request, because the shared instruction text has to be escaped for
 * JSON. Both texts have static storage, so callers may keep the views without owning anything.
 * Neither function takes arguments, so nothing about a caller can change the answer.
 */
#include "project_context/tools/tool_catalogue.hpp"

namespace qz::project_context {

// The texts reach the model as they stand; the key order is part of the
// answer, so the catalogue is kept as its exact compact JSON text.
std::string_view context_tools_catalogue_json() {
  // The adjacent literals are joined by the compiler with nothing between them, and the breaks
  // fall in the middle of words and keys: "Returns an e" and "mpty packet" become "Returns an
  // empty packet". An edit must therefore keep each piece's spaces exactly and leave the joined
  // text valid JSON, which the compiler does not check. Inside a raw string a quote needs no
  // backslash, and the `json` delimiter lets the text contain a parenthesis followed by a quote.
  static constexpr std::string_view kCatalogue =
    R"json({"tools":[{"name":"quillarbor_project_context_query","title":"Project Context query","description":")json"
    R"json(Retrieve bounded, evidence-cited project context for the current task phase. Read-only. Returns an e)json"
    R"json(mpty packet rather than failing when nothing durable is known.","inputSchema":{"type":"object","addi)json"
    R"json(tionalProperties":false,"properties":{"phase":{"type":"string","enum":["plan","lookup","impact","ver)json"
    R"json(ification"],"description":"Which phase of the task this call serves."},"task":{"type":"string","desc)json"
    R"json(ription":"Optional current task restatement."},"query":{"type":"string","description":"Optional focu)json"
    R"json(sed question."},"predictedPaths":{"type":"array","items":{"type":"string"},"description":"Project-re)json"
    R"json(lative paths you expect to touch."},"predictedSymbols":{"type":"array","items":{"type":"string"}},"c)json"
    R"json(hangedPaths":{"type":"array","items":{"type":"string"},"description":"Project-relative paths already)json"
    R"json( changed this turn."},"maxChars":{"type":"integer","minimum":1,"description":"Upper bound on the ret)json"
    R"json(urned packet; clamped server-side."}}},"outputSchema":{"type":"object","properties":{"status":{"type)json"
    R"json(":"string","enum":["compiled","abstained","unavailable","disabled"]},"phase":{"type":"string"},"pack)json"
    R"json(et":{"type":"string"},"packetId":{"type":["string","null"],"description":"Opaque identity of the exa)json"
    R"json(ct returned packet. Pass it back to the report tool with citationsUsed."},"citations":{"type":"array)json"
    R"json(","items":{"type":"object","properties":{"id":{"type":"string"},"path":{"type":["string","null"]},"r)json"
    R"json(evision":{"type":["string","null"]},"line":{"type":["integer","null"]},"symbol":{"type":["string","n)json"
    R"json(ull"]}},"required":["id"]}},"reason":{"type":"string"},"indexGeneration":{"type":"integer"},"liveSta)json"
    R"json(teGeneration":{"type":"integer"}},"required":["status","phase","packet","citations","reason"]},"anno)json"
    R"json(tations":{"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false}},{"name":"quillarbor_pr)json"
    R"json(oject_context_report","title":"Project Context report","description":"Report durable, evidence-backe)json"
    R"json(d observations and runtime proofs learned while working on this task. Never report task narration, g)json"
    R"json(eneric programming knowledge, guesses, secrets, or already-cited facts.","inputSchema":{"type":"obje)json"
    R"json(ct","additionalProperties":false,"properties":{"taskOutcome":{"type":"string","enum":["completed","p)json"
    R"json(artial","failed"]},"observations":{"type":"array","maxItems":20,"items":{"type":"object","additional)json"
    R"json(Properties":false,"properties":{"claim":{"type":"string","description":"One durable operational fact)json"
    R"json(."},"kind":{"type":"string","enum":["architecture","constraint","landmine","decision","verification")json"
    R"json(,"environment","dependency"]},"negativeKnowledge":{"type":"boolean"},"paths":{"type":"array","items")json"
    R"json(:{"type":"string"}},"symbols":{"type":"array","items":{"type":"string"}},"evidence":{"type":"array",)json"
    R"json("items":{"type":"object","additionalProperties":false,"properties":{"path":{"type":"string"},"line":)json"
    R"json({"type":"integer"},"commitOrFingerprint":{"type":"string"}}}},"verificationRecipe":{"type":"string"})json"
    R"json(},"required":["claim"]}},"runtimeProofs":{"type":"array","items":{"type":"object","additionalPropert)json"
    R"json(ies":false,"properties":{"commandOrCheck":{"type":"string"},"outcome":{"type":"string","enum":["pass)json"
    R"json(ed","failed","unavailable"]},"scope":{"type":"string"},"evidenceRef":{"type":"string"}}}},"packetId")json"
    R"json(:{"type":"string","description":"Optional: the context packet this report responds to."},"citationsU)json"
    R"json(sed":{"type":"array","items":{"type":"string"},"description":"Optional: citation ids from that packe)json"
    R"json(t you actually used. Unknown ids are ignored."}}},"outputSchema":{"type":"object","properties":{"sta)json"
    R"json(tus":{"type":"string","enum":["accepted","partially_accepted","discarded","disabled","unavailable"]})json"
    R"json(,"acceptedObservationIds":{"type":"array","items":{"type":"string"}},"discarded":{"type":"array","it)json"
    R"json(ems":{"type":"object","properties":{"index":{"type":"integer"},"reason":{"type":"string"}}}},"verifi)json"
    R"json(edProofIds":{"type":"array","items":{"type":"string"}},"provisionalProofIds":{"type":"array","items")json"
    R"json(:{"type":"string"}}},"required":["status","acceptedObservationIds","discarded"]},"annotations":{"rea)json"
    R"json(dOnlyHint":false,"destructiveHint":false,"openWorldHint":false}}]})json";
  // The tool names, argument keys and limits in this text are written out by hand. They have to
  // agree with kQueryToolName and kReportToolName, with the keys that tool_records.cpp reads and
  // writes, and with the limit of 20 observations at intake. The schema is stricter than the
  // readers: it forbids additional query properties where the query reader skips unknown keys, and
  // it requires `claim` where the report reader accepts an observation without one.
  return kCatalogue;
}

std::string_view bridge_initialize_result_json() {
  // Initialization of a function-local static runs once even when several threads make the first
  // call, and later calls return a view of the same string. Serializing the instructions as a JSON
  // value adds the surrounding quotes and any escapes, so that text can be edited freely; the
  // closing brace appended after it ends the outer object. The server name is spelled out here and
  // has to match kContextServerName.
  static const std::string kResult =
      std::string(R"json({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)json"
                  R"json("serverInfo":{"name":"quillarbor_project_context","version":"1"},"instructions":)json") +
      json::to_string(json::Value(kContextToolInstructions)) + "}";
  return kResult;
}

}  // namespace qz::project_context
