// The iterator type of QuarnStore.iter_claims.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

// The ClaimIterator type, made ready on first use; nullptr with an error set.
PyTypeObject* ready_claim_iterator_type();

// The class's methods that stream claims (claim_iterator.cpp), listed after
// those of methods.h.
namespace method {
PyObject* iter_claims(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* end_position(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
}  // namespace method

}  // namespace veltor::py
