// The exception classes of veltor_quarn.errors, which say what a store
// failure means (a full disk, a locked database, input that cannot be
// stored) so that callers need not read it from the message.
#pragma once

#include "python/pyref.h"

#include <string_view>

#include "core/error.h"

namespace veltor::py {

// Imports veltor_quarn.errors and keeps its classes; false with an error set.
bool load_error_classes();

// Raises the class that says what `error` means, with the error's display
// text behind `prefix` as its message and the error's path and errno as its
// attributes. The class raised pairs that class with `row_class`, the
// built-in class the method's row names (RuntimeError or ValueError), so the
// exception is an instance of it, as before the classes existed, and a
// storage failure is not also taken for bad input (InvalidInputError alone
// is a ValueError whatever the row); for any other row class, that class is
// raised instead. Returns nullptr.
PyObject* raise_store_error(PyObject* row_class, const VeltorError& error, std::string_view prefix = {});

}  // namespace veltor::py
