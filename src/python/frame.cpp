#include "python/frame.h"

#include <string>

namespace veltor::py {

Borrow::Borrow(StoreState& state, Access access) : state_(state), access_(access) {
    auto& b = state_.borrow;
    if (access_ == Access::Exclusive) {
        std::int64_t expected = 0;
        held_ = b.compare_exchange_strong(expected, -1, std::memory_order_acquire);
        if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return;
    }
    std::int64_t cur = b.load(std::memory_order_relaxed);
    while (true) {
        if (cur < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        if (b.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) {
            held_ = true;
            return;
        }
    }
}

Borrow::~Borrow() {
    if (!held_) return;
    if (access_ == Access::Exclusive)
        state_.borrow.store(0, std::memory_order_release);
    else
        state_.borrow.fetch_sub(1, std::memory_order_release);
}

PyObject* raise_store_error(PyObject* exc, const VeltorError& error, std::string_view prefix) {
    std::string text(prefix);
    text += error.display();
    Ref message(py_str(text));
    if (message) PyErr_SetObject(exc, message.get());
    return nullptr;
}

PyObject* none_or_raise(const Status& status, PyObject* exc) {
    if (!status) return raise_store_error(exc, status.error());
    return py_none();
}

PyObject* raise_internal_fault(const char* message) {
    Ref text(py_str(message));
    if (text) PyErr_SetObject(internal_fault_type(), text.get());
    return nullptr;
}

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

namespace {

// Index of the parameter named by the keyword, or n.
std::size_t find_param(const ParamName* params, std::size_t n, PyObject* key) {
    for (std::size_t i = 0; i < n; ++i)
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) return i;
    return n;
}

}  // namespace

bool bind_arguments(const char* qualname, const ParamName* params, std::size_t n, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    for (std::size_t i = 0; i < n; ++i) slots[i] = nullptr;
    if (static_cast<std::size_t>(nargs) > n) {
        if (n == 0)
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", qualname, nargs);
        else
            PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)", qualname, n,
                         n == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", qualname);
            return false;
        }
        std::size_t i = find_param(params, n, key);
        if (i == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qualname, key);
            return false;
        }
        if (slots[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qualname, params[i].name);
            return false;
        }
        slots[i] = args[nargs + k];
    }

    for (std::size_t i = 0; i < n; ++i) {
        if (!slots[i] && params[i].required) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", qualname, params[i].name,
                         i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace veltor::py
