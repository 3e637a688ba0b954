// A tiny logging facade. Nothing is emitted unless a sink is installed (the
// Python module installs one that forwards to the host's logging).
#pragma once

#include <string_view>

namespace veltor::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = void (*)(Level level, std::string_view target, std::string_view message);

void set_sink(Sink sink);
void emit(Level level, std::string_view target, std::string_view message);

inline constexpr std::string_view kLmdbTarget = "veltor_store::backend::lmdb";

inline void warn(std::string_view message) { emit(Level::Warning, kLmdbTarget, message); }
inline void info(std::string_view message) { emit(Level::Info, kLmdbTarget, message); }

}  // namespace veltor::log
