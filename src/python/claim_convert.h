// The Python shapes of claims and entity summaries, in both directions.
#pragma once

#include "python/pyref.h"

#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "store/backend.h"
#include "store/store.h"

namespace veltor::py {

// Reads a claim object's attributes into a Claim; nullopt with an error set.
std::optional<Claim> claim_from_py(PyObject* obj);

// Reads a claim dict (the keys of claim_to_dict) into a Claim; nullopt with
// an error set.
std::optional<Claim> claim_from_dict(PyObject* obj);

// Every item of a list read into a claim by `read` (claim_from_py, or the
// dict reader of insert_claim_dicts), in order; nullopt with the first
// error set.
std::optional<std::vector<Claim>> claims_from_list(PyObject* list, std::optional<Claim> (*read)(PyObject*));

// The claim dict; nullptr with an error set.
PyObject* claim_to_dict(const Claim& claim);
PyObject* claims_to_list(const ClaimList& claims);
// (claim dict, depth) tuples, built as the claim lists are.
PyObject* claims_with_depth_to_list(const std::vector<ClaimWithDepth>& hits);
// Reads the claims the views point at; the caller keeps writers out until it
// returns.
PyObject* entity_summary_to_dict(const EntitySummary& summary);
PyObject* entity_summaries_to_list(const std::vector<EntitySummary>& summaries);

// Lenient text map: None, non-dicts and unconvertible entries are dropped;
// non-str values go through str(). Never raises.
StringMap extract_string_dict(PyObject* obj);

// Labels: a dict whose keys and values are all str, copied; anything else
// (None included) gives the empty map. Never raises.
StringMap strict_labels(PyObject* value);

// The pieces of claim_from_py that other claim readers share; each returns
// false with the binding's error set: ValueError "invalid payload JSON: ..."
// and "invalid claim status: <text>".
bool payload_data_from_text(const std::string& text, Json& out);
bool status_from_text(const std::string& text, ClaimStatus& out);
// Values may be nullptr (absent); a wrong type gives "" and 0, never an error.
void lenient_namespace_and_expiry(PyObject* ns, PyObject* expires, Claim& out);

// json.dumps(value) with the module imported at call time; nullopt with the
// error of json.dumps set.
std::optional<std::string> dict_to_json_string(PyObject* value);

// json.loads(text); nullptr with its error set.
PyObject* json_loads(const std::string& text);

}  // namespace veltor::py
