// The call frame every QuarnStore method runs through: bind the arguments
// against a static signature table, borrow the receiver, convert the
// arguments, run the body, map C++ faults to Python exceptions.
#pragma once

#include "python/pyref.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/error.h"
#include "python/convert.h"
#include "store/store.h"

namespace veltor::py {

// The C++ part of an instance, constructed in place after allocation.
struct StoreState {
    // 0 free, n > 0 shared borrows, -1 one exclusive borrow. Atomic because
    // methods that release the interpreter lock keep their borrow.
    std::atomic<std::int64_t> borrow{0};
    std::optional<veltor::QuarnStore> store;
};

struct StoreObject {
    PyObject_HEAD
    StoreState state;
};

inline StoreState& state_of(PyObject* self) { return reinterpret_cast<StoreObject*>(self)->state; }

// Wraps a facade in a new instance of the class; nullptr with an error set.
PyObject* new_store_object(veltor::QuarnStore store);

// The internal-failure exception class (derived directly from BaseException).
PyObject* internal_fault_type();

enum class Access { Shared, Exclusive };

// Holds a borrow of the receiver for the whole call. Refusal never waits.
class Borrow {
public:
    Borrow(StoreState& state, Access access);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    explicit operator bool() const { return held_; }

private:
    StoreState& state_;
    Access access_;
    bool held_ = false;
};

// Releases the interpreter lock for its lifetime. No Python object may be
// touched while one is alive.
class GilRelease {
public:
    GilRelease() : saved_(PyEval_SaveThread()) {}
    ~GilRelease() { PyEval_RestoreThread(saved_); }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* saved_;
};

// Runs f with the interpreter lock released and returns its result; the lock
// is retaken also when f throws.
template <class F>
auto without_gil(F&& f) {
    GilRelease release;
    return f();
}

// Raises exc with the error's display text.
PyObject* raise_store_error(PyObject* exc, const VeltorError& error, std::string_view prefix = {});
// Raises the internal-failure exception.
PyObject* raise_internal_fault(const char* message);

// The Python value of a store result: convert(value), or `exc` raised with
// the error's display text. Methods whose call frame names no exception
// class raise a storage failure as RuntimeError.
template <class T, class Convert>
PyObject* or_raise(Result<T>& result, Convert&& convert, PyObject* exc = PyExc_RuntimeError) {
    if (!result) return raise_store_error(exc, result.error());
    return convert(*result);
}
template <class T, class Convert>
PyObject* or_raise(Result<T>&& result, Convert&& convert, PyObject* exc = PyExc_RuntimeError) {
    return or_raise(result, std::forward<Convert>(convert), exc);
}
// None, or `exc` raised with the error's display text.
PyObject* none_or_raise(const Status& status, PyObject* exc = PyExc_RuntimeError);

// Runs f, turning C++ exceptions into Python ones: an InternalFault (use after
// close) into the internal-failure exception, exhaustion into MemoryError.
template <class F>
PyObject* guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const InternalFault& fault) {
        return raise_internal_fault(fault.what());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal_fault(e.what());
    } catch (...) {
        return raise_internal_fault("unknown C++ exception");
    }
}

struct ParamName {
    const char* name;
    bool required;
};

// Binds vectorcall arguments to the parameter slots, all parameters
// positional-or-keyword. Slots of omitted optional parameters stay nullptr.
bool bind_arguments(const char* qualname, const ParamName* params, std::size_t n, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

// Adds "argument '<name>': " in front of a pending TypeError.
void prefix_type_error(const char* name);

// One parameter row: name, converter, default (unused when required).
template <class C>
struct Param {
    using Conv = C;
    const char* name;
    bool required;
    typename C::type fallback;
};

template <class C>
Param<C> req(const char* name) {
    return {name, true, typename C::type{}};
}
template <class C>
Param<C> opt(const char* name, typename C::type fallback) {
    return {name, false, std::move(fallback)};
}

template <class... C>
class Signature {
public:
    static constexpr std::size_t N = sizeof...(C);
    using Values = std::tuple<typename C::type...>;
    using Slots = std::array<PyObject*, N>;

    explicit Signature(const char* qualname, Param<C>... params)
        : qualname_(qualname), names_{ParamName{params.name, params.required}...}, params_(std::move(params)...) {}

    bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Slots& slots) const {
        return bind_arguments(qualname_, names_.data(), N, args, nargs, kwnames, slots.data());
    }

    std::optional<Values> convert(const Slots& slots) const {
        std::optional<Values> values(std::in_place);
        if (!convert_all(slots, *values, std::index_sequence_for<C...>{})) return std::nullopt;
        return values;
    }

private:
    template <std::size_t... I>
    bool convert_all(const Slots& slots, Values& values, std::index_sequence<I...>) const {
        return (convert_one<I>(slots, values) && ...);
    }

    template <std::size_t I>
    bool convert_one(const Slots& slots, Values& values) const {
        const auto& param = std::get<I>(params_);
        auto& out = std::get<I>(values);
        if (!slots[I]) {
            out = param.fallback;
            return true;
        }
        using Conv = typename std::remove_cvref_t<decltype(param)>::Conv;
        if (Conv::convert(slots[I], out)) return true;
        prefix_type_error(param.name);
        return false;
    }

    const char* qualname_;
    std::array<ParamName, N> names_;
    std::tuple<Param<C>...> params_;
};

// The frame of an instance method: bind, borrow, convert, run body(store,
// values...) with the borrow held, release the borrow.
template <Access A, class Sig, class Body>
PyObject* run(PyObject* self, const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              Body&& body) {
    return guarded([&]() -> PyObject* {
        typename Sig::Slots slots{};
        if (!sig.bind(args, nargs, kwnames, slots)) return nullptr;
        StoreState& state = state_of(self);
        Borrow borrow(state, A);
        if (!borrow) return nullptr;
        auto values = sig.convert(slots);
        if (!values) return nullptr;
        return std::apply([&](auto&... v) -> PyObject* { return body(*state.store, v...); }, *values);
    });
}

// The frame of a method that takes no borrow (static methods, __enter__).
template <class Sig, class Body>
PyObject* run_unborrowed(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body&& body) {
    return guarded([&]() -> PyObject* {
        typename Sig::Slots slots{};
        if (!sig.bind(args, nargs, kwnames, slots)) return nullptr;
        auto values = sig.convert(slots);
        if (!values) return nullptr;
        return std::apply([&](auto&... v) -> PyObject* { return body(v...); }, *values);
    });
}

// Signature of every method function in the table.
using MethodFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace veltor::py
