// The binder: vectorcall arguments to parameter slots, with the TypeError
// messages of a call that does not fit the signature.
#include "python/signature.h"

#include <cstring>

namespace veltor::py {

// Only a pending TypeError is rewritten; any other exception stays as it is. The old exception is
// taken off first because PyErr_Format replaces whatever is pending. If its text cannot be made, a
// generic message stands in. For example, "expected int" becomes "argument 'limit': expected int".
void prefix_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    Ref exc = take_exception();
    Ref reason(exc ? PyObject_Str(exc.get()) : nullptr);
    if (!reason) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument '%s': invalid value", name);
        return;
    }
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, reason.get());
}

// Forms are tried in order: None, True and False, then a double-quoted text with its quotes
// stripped and no escape handling, then any text with a dot as a float, else a base-10 int. For
// example, "0.5" gives 0.5, "10" gives 10 and "\"x\"" gives 'x'. Any other text makes the float or
// int parser raise.
PyObject* default_value(const char* text) {
    std::size_t n = std::strlen(text);
    if (std::strcmp(text, "None") == 0) return py_none();
    if (std::strcmp(text, "True") == 0) return py_bool(true);
    if (std::strcmp(text, "False") == 0) return py_bool(false);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"')
        return PyUnicode_FromStringAndSize(text + 1, static_cast<Py_ssize_t>(n - 2));
    if (std::strchr(text, '.')) {
        Ref s(PyUnicode_FromString(text));
        return s ? PyFloat_FromString(s.get()) : nullptr;
    }
    return PyLong_FromString(text, nullptr, 10);
}

namespace {

// Index of the parameter named by the keyword, or n.
std::size_t find_param(const ParamName* params, std::size_t n, PyObject* key) {
    // Returning n as "not found" works because no parameter has index n.
    for (std::size_t i = 0; i < n; ++i)
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) return i;
    return n;
}

}  // namespace

// slots must have room for n entries. Filled slots are borrowed from args, not new references.
// Positional arguments are bound before keywords, so a keyword naming a positionally filled
// parameter is reported as multiple values.
bool bind_arguments(const RowInfo& row, const ParamName* params, std::size_t n, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    // The messages name the method as Python qualifies it.
    const char* owner = row.owner ? row.owner : "";
    const char* dot = row.owner ? "." : "";
    const char* name = row.name;
    // nullptr marks an unbound slot, both for the duplicate check and for the caller, which fills
    // in defaults.
    for (std::size_t i = 0; i < n; ++i) slots[i] = nullptr;
    // For example, n=2 and nargs=3 gives "takes at most 2 arguments (3 given)".
    if (static_cast<std::size_t>(nargs) > n) {
        if (n == 0)
            PyErr_Format(PyExc_TypeError, "%s%s%s() takes no arguments (%zd given)", owner, dot, name, nargs);
        else
            PyErr_Format(PyExc_TypeError, "%s%s%s() takes at most %zu argument%s (%zd given)", owner, dot, name, n,
                         n == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s%s%s() keywords must be strings", owner, dot, name);
            return false;
        }
        std::size_t i = find_param(params, n, key);
        if (i == n) {
            PyErr_Format(PyExc_TypeError, "%s%s%s() got an unexpected keyword argument '%U'", owner, dot, name, key);
            return false;
        }
        if (slots[i]) {
            PyErr_Format(PyExc_TypeError, "%s%s%s() got multiple values for argument '%s'", owner, dot, name,
                         params[i].name);
            return false;
        }
        // Vectorcall places keyword values after the nargs positional ones, in kwnames order.
        slots[i] = args[nargs + k];
    }

    for (std::size_t i = 0; i < n; ++i) {
        // A parameter without default_text is required. The reported position is 1-based.
        if (!slots[i] && !params[i].default_text) {
            PyErr_Format(PyExc_TypeError, "%s%s%s() missing required argument '%s' (pos %zu)", owner, dot, name,
                         params[i].name, i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace veltor::py
