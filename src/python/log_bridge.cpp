#include "python/log_bridge.h"

#include <string>

#include "core/log.h"

namespace veltor::py {

namespace {

// Set once under the interpreter lock at import, never released: records may
// arrive until the process ends.
PyObject* g_logger = nullptr;

int python_level(log::Level level) {
    switch (level) {
        case log::Level::Debug: return 10;
        case log::Level::Info: return 20;
        case log::Level::Warning: return 30;
        case log::Level::Error: return 40;
    }
    return 30;
}

// Records may come from a thread that released the interpreter lock, so the
// sink takes it itself. A failure inside logging must not disturb the call
// that logged, nor an exception that call has pending.
void forward(log::Level level, std::string_view /*target*/, std::string_view message) {
    if (!Py_IsInitialized() || !g_logger) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    {
        Ref pending = take_exception();
        Ref text(py_str(message));
        if (text) {
            Ref result(PyObject_CallMethod(g_logger, "log", "isO", python_level(level), "%s", text.get()));
        }
        PyErr_Clear();
        restore_exception(std::move(pending));
    }
    PyGILState_Release(gil);
}

}  // namespace

bool install_log_bridge() {
    if (!g_logger) {
        Ref logging(PyImport_ImportModule("logging"));
        if (!logging) return false;
        Ref logger(PyObject_CallMethod(logging.get(), "getLogger", "s", kLoggerName));
        if (!logger) return false;
        Ref handler(PyObject_CallMethod(logging.get(), "NullHandler", nullptr));
        if (!handler) return false;
        Ref added(PyObject_CallMethod(logger.get(), "addHandler", "O", handler.get()));
        if (!added) return false;
        g_logger = logger.release();
    }
    log::set_sink(&forward);
    return true;
}

}  // namespace veltor::py
