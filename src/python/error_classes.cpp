#include "python/error_classes.h"

#include <array>
#include <string>

namespace veltor::py {
namespace {

// The class of each FailureKind, in the enumeration's order.
constexpr std::array<const char*, 9> kClassNames = {
    "StorageError",       // Unspecified
    "NotFoundError",      // NotFound
    "CorruptionError",    // Corruption
    "StorageError",       // Io
    "MapFullError",       // MapFull
    "DiskFullError",      // DiskFull
    "ReadOnlyError",      // ReadOnly
    "BusyError",          // Busy
    "InvalidInputError",  // InvalidArgument
};

// The classes raised for each FailureKind: the public class paired with
// RuntimeError, and with ValueError.
std::array<PyObject*, kClassNames.size()> g_runtime{};
std::array<PyObject*, kClassNames.size()> g_value{};

// veltor_quarn.errors._RAISED[(name, builtin)], a new reference; null with
// an error set when it is missing or no exception class.
PyObject* raised_class(PyObject* table, const char* name, const char* builtin) {
    Ref key(Py_BuildValue("(ss)", name, builtin));
    if (!key) return nullptr;
    PyObject* cls = PyDict_GetItemWithError(table, key.get());
    if (!cls || !PyExceptionClass_Check(cls)) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ImportError, "veltor_quarn.errors has no %s raised as %s", name, builtin);
        return nullptr;
    }
    Py_INCREF(cls);
    return cls;
}

// A path as the file system gave it, undecodable bytes kept (surrogateescape).
PyObject* py_path(const std::string& path) {
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

}  // namespace

bool load_error_classes() {
    if (g_runtime[0]) return true;
    Ref module(PyImport_ImportModule("veltor_quarn.errors"));
    if (!module) return false;
    Ref table(PyObject_GetAttrString(module.get(), "_RAISED"));
    if (!table) return false;
    if (!PyDict_Check(table.get())) {
        PyErr_SetString(PyExc_ImportError, "veltor_quarn.errors._RAISED is not a dict");
        return false;
    }
    std::array<PyObject*, kClassNames.size()> runtime{}, value{};
    for (std::size_t i = 0; i < kClassNames.size(); ++i) {
        runtime[i] = raised_class(table.get(), kClassNames[i], "RuntimeError");
        value[i] = runtime[i] ? raised_class(table.get(), kClassNames[i], "ValueError") : nullptr;
        if (!value[i]) {
            for (PyObject* c : runtime) Py_XDECREF(c);
            for (PyObject* c : value) Py_XDECREF(c);
            return false;
        }
    }
    g_runtime = runtime;  // kept for the process, as the module is
    g_value = value;
    return true;
}

PyObject* raise_store_error(PyObject* row_class, const VeltorError& error, std::string_view prefix) {
    std::string text(prefix);
    text += error.display();
    Ref message(py_str(text));
    if (!message) return nullptr;
    auto kind = static_cast<std::size_t>(error.failure());
    PyObject* cls = row_class == PyExc_ValueError ? g_value[kind] : row_class == PyExc_RuntimeError ? g_runtime[kind]
                                                                                                     : nullptr;
    if (!cls || PyObject_IsSubclass(cls, row_class) != 1) {
        PyErr_Clear();
        PyErr_SetObject(row_class, message.get());
        return nullptr;
    }
    Ref exc(PyObject_CallOneArg(cls, message.get()));
    if (!exc) return nullptr;
    if (!error.path().empty()) {
        Ref path(py_path(error.path()));
        if (!path || PyObject_SetAttrString(exc.get(), "path", path.get()) < 0) return nullptr;
    }
    if (error.sys_errno() != 0) {
        Ref number(PyLong_FromLong(error.sys_errno()));
        if (!number || PyObject_SetAttrString(exc.get(), "errno", number.get()) < 0) return nullptr;
    }
    PyErr_SetObject(cls, exc.get());
    return nullptr;
}

}  // namespace veltor::py
