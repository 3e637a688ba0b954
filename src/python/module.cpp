// Module init: one module object per process, refused in sub-interpreters.
// The module is the private core of the package veltor_quarn, whose __init__
// re-exports the class and the internal-failure exception.
#include "core/normalization.h"
#include "python/arrow_stream.h"
#include "python/catalogue.h"
#include "python/claim_iterator.h"
#include "python/error_classes.h"
#include "python/key_limits.h"
#include "python/log_bridge.h"
#include "python/names.h"

namespace veltor::py {

namespace {

PyObject* g_module = nullptr;
PyObject* g_internal_fault = nullptr;
std::int64_t g_interpreter = -1;

// m_size 0 rather than -1: CPython then calls the init function again for
// another interpreter instead of copying the module, so the refusal below runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "veltor_quarn._native", doc::native_module, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* create_module() {
    if (!init_names() || !load_error_classes()) return nullptr;
    PyTypeObject* type = ready_store_type();
    if (!type) return nullptr;
    PyMethodDef* functions = module_functions();
    if (!functions) return nullptr;
    module_def.m_methods = functions;
    if (!g_internal_fault) {
        g_internal_fault = PyErr_NewExceptionWithDoc(
            "veltor_quarn.InternalFault",
            "An internal failure of the store, such as use after close. Derives from BaseException so that\n"
            "`except Exception` does not swallow a programming error.",
            PyExc_BaseException, nullptr);
        if (!g_internal_fault) return nullptr;
    }
    Ref module(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (PyModule_AddObjectRef(module.get(), "QuarnStore", reinterpret_cast<PyObject*>(type)) < 0) return nullptr;
    Ref all(Py_BuildValue("[s]", "QuarnStore"));
    if (!all || PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
    if (PyModule_AddObjectRef(module.get(), "InternalFault", g_internal_fault) < 0) return nullptr;
    if (!add_key_limits(module.get())) return nullptr;
    PyTypeObject* iterator = ready_claim_iterator_type();
    if (!iterator || PyModule_AddObjectRef(module.get(), "ClaimIterator", reinterpret_cast<PyObject*>(iterator)) < 0)
        return nullptr;
    PyTypeObject* lines = ready_claim_jsonl_iterator_type();
    if (!lines || PyModule_AddObjectRef(module.get(), "ClaimJsonlIterator", reinterpret_cast<PyObject*>(lines)) < 0)
        return nullptr;
    PyTypeObject* stream = ready_claim_stream_type();
    if (!stream || PyModule_AddObjectRef(module.get(), "ClaimStream", reinterpret_cast<PyObject*>(stream)) < 0)
        return nullptr;
    if (!install_log_bridge()) return nullptr;
    return module.release();
}

}  // namespace

// The store's own id normalisation, so callers can store ids in the form
// every lookup compares against.
PyObject* method::normalize_entity_id(const Call&, const std::string& id) {
    return py_str(veltor::normalize_entity_id(id));
}

PyObject* internal_fault_type() { return g_internal_fault ? g_internal_fault : PyExc_SystemError; }

}  // namespace veltor::py

PyMODINIT_FUNC PyInit__native() {
    using namespace veltor::py;
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (g_module) {
        if (interpreter != g_interpreter) {
            PyErr_SetString(PyExc_ImportError,
                            "veltor_quarn does not support sub-interpreters; it can only be imported "
                            "once per process, in one interpreter");
            return nullptr;
        }
        return Py_NewRef(g_module);
    }
    PyObject* module = create_module();
    if (!module) return nullptr;
    g_module = Py_NewRef(module);
    g_interpreter = interpreter;
    return module;
}
