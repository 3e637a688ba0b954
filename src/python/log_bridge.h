// Forwards the store's log records to Python's logging.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

inline constexpr char kLoggerName[] = "veltor_store.backend.lmdb";

// Gets the logger, gives it a NullHandler and installs the store's sink.
bool install_log_bridge();

}  // namespace veltor::py
