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

std::array<PyObject*, kClassNames.size()> g_classes{};

// A path as the file system gave it, undecodable bytes kept (surrogateescape).
PyObject* py_path(const std::string& path) {
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

}  // namespace

bool load_error_classes() {
    if (g_classes[0]) return true;
    Ref module(PyImport_ImportModule("veltor_quarn.errors"));
    if (!module) return false;
    std::array<PyObject*, kClassNames.size()> found{};
    for (std::size_t i = 0; i < kClassNames.size(); ++i) {
        found[i] = PyObject_GetAttrString(module.get(), kClassNames[i]);
        if (!found[i] || !PyExceptionClass_Check(found[i])) {
            if (found[i] && !PyErr_Occurred())
                PyErr_Format(PyExc_ImportError, "veltor_quarn.errors.%s is not an exception class", kClassNames[i]);
            for (PyObject* c : found) Py_XDECREF(c);
            return false;
        }
    }
    g_classes = found;  // kept for the process, as the module is
    return true;
}

PyObject* raise_store_error(PyObject* row_class, const VeltorError& error, std::string_view prefix) {
    std::string text(prefix);
    text += error.display();
    Ref message(py_str(text));
    if (!message) return nullptr;
    PyObject* cls = g_classes[static_cast<std::size_t>(error.failure())];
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
