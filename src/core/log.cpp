/*
 * Keeps one process-wide sink pointer: emit calls it when one is set and drops the message
 * otherwise.
 */
#include "core/log.h"

#include <atomic>

namespace veltor::log {
namespace {
std::atomic<Sink> g_sink{nullptr};
}

void set_sink(Sink sink) { g_sink.store(sink, std::memory_order_release); }

void emit(Level level, std::string_view target, std::string_view message) {
    if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

}  // namespace veltor::log
