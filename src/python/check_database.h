// The module's functions beside the class: the database check.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

// The function table, for PyModule_AddFunctions.
PyMethodDef* module_functions();

}  // namespace veltor::py
