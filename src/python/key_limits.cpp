/*
 * Exposes the LMDB key limits as module constants and wraps the lmdb key checks as module
 * functions that return the problem's message as a str, or None when the key fits.
 */
#include "python/key_limits.h"

#include "python/catalogue.h"
#include "python/claim_convert.h"
#include "store/lmdb/key_limits.h"

namespace veltor::py {

namespace {

PyObject* answer(const std::optional<VeltorError>& problem) {
    return problem ? py_str(problem->message()) : py_none();
}

}  // namespace

bool add_key_limits(PyObject* module) {
    return PyModule_AddIntConstant(module, "MAX_KEY_BYTES", static_cast<long>(lmdb::kMaxKeyBytes)) == 0 &&
           PyModule_AddIntConstant(module, "MAX_ENTITY_ID_BYTES", static_cast<long>(lmdb::kMaxEntityIdBytes)) == 0;
}

PyObject* method::claim_key_problem(const Call&, PyObject* obj) {
    // A dict is read by claim_from_dict, anything else by claim_from_py; a failed conversion
    // returns nullptr.
    auto claim = PyDict_Check(obj) ? claim_from_dict(obj) : claim_from_py(obj);
    if (!claim) return nullptr;
    return answer(lmdb::claim_key_problem(*claim));
}

PyObject* method::entity_key_problem(const Call&, const std::string& id, const std::string& entity_type) {
    return answer(lmdb::entity_key_problem(id, entity_type));
}

}  // namespace veltor::py
