// The call frame every catalogue row runs through: bind the arguments
// against the row's signature, borrow the receiver, convert the arguments,
// run the body, map store errors and C++ faults to Python exceptions.
#pragma once

#include "python/pyref.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/types.h"
#include "python/convert.h"
#include "python/error_classes.h"
#include "python/signature.h"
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

// The class object, made ready on first use; nullptr with an error set.
PyTypeObject* ready_store_type();

// Wraps a facade in a new instance of the class; nullptr with an error set.
PyObject* new_store_object(veltor::QuarnStore store);

// The internal-failure exception class (derived directly from BaseException).
PyObject* internal_fault_type();

// Holds a borrow of the receiver for the whole call (Shared or Exclusive).
// Refusal never waits.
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

// Raises the internal-failure exception.
PyObject* raise_internal_fault(const char* message);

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

// What a method body gets besides its arguments: the receiver and its row,
// which decides how the facade is called and what a failure raises.
class Call {
public:
    Call(PyObject* self, const RowInfo& row) : self_(self), row_(row) {}

    // The instance; the module for a Module row; the class for the
    // constructor; nullptr for a static method.
    PyObject* self() const { return self_; }

    // Runs f, the facade call, with the interpreter lock released when the
    // row says so. f must not touch a Python object.
    template <class F>
    auto facade(F&& f) const {
        if (row_.lock == Lock::Released) return without_gil(f);
        return f();
    }

    // Runs op through facade() and converts its result: convert(value) for a
    // Result<T>, convert() for a Status; an error raises the row's class with
    // the error's display text behind `prefix`.
    template <class Op, class Convert>
    PyObject* answer(Op&& op, Convert&& convert, std::string_view prefix = {}) const {
        auto result = facade(std::forward<Op>(op));
        if (!result) return raise(result.error(), prefix);
        if constexpr (std::is_void_v<typename decltype(result)::value_type>)
            return convert();
        else
            return convert(*result);
    }
    // A Status answered with None.
    template <class Op>
    PyObject* answer(Op&& op) const {
        return answer(std::forward<Op>(op), py_none);
    }

    // Raises the row's exception class with the error's display text.
    PyObject* raise(const VeltorError& error, std::string_view prefix = {}) const;

private:
    PyObject* self_;
    const RowInfo& row_;
};

namespace detail {

// The value of every default, converted once from the Python value its text
// stands for, exactly as an argument passed with that value. The Python
// values are kept for the process: converters may hold on to them.
template <class... C, std::size_t... I>
typename Method<C...>::Values default_values([[maybe_unused]] const Method<C...>& row, std::index_sequence<I...>) {
    typename Method<C...>::Values values{};
    [[maybe_unused]] auto one = [&row]<class Conv>(std::size_t i, typename Conv::type& out) {
        const char* text = row.params[i].default_text;
        if (!text) return;
        PyObject* value = default_value(text);
        if (!value || !Conv::convert(value, out))
            throw InternalFault(std::string("unusable default of ") + row.info.name + "(" + row.params[i].name + ")");
    };
    (one.template operator()<C>(I, std::get<I>(values)), ...);
    return values;
}

// A row's default values, made on first use.
template <const auto& Row>
const auto& defaults_of() {
    static const auto values = default_values(Row, std::make_index_sequence<std::remove_cvref_t<decltype(Row)>::N>{});
    return values;
}

// Converts every argument; an omitted one takes its default.
template <class... C, std::size_t... I>
bool convert_arguments([[maybe_unused]] const Method<C...>& row,
                       [[maybe_unused]] const typename Method<C...>::Values& defaults,
                       [[maybe_unused]] const typename Method<C...>::Slots& slots,
                       [[maybe_unused]] typename Method<C...>::Values& values, std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&row]<class Conv>(std::size_t i, PyObject* arg, const typename Conv::type& fallback,
                                  typename Conv::type& out) {
        if (!arg) {
            out = fallback;
            return true;
        }
        if (Conv::convert(arg, out)) return true;
        prefix_type_error(row.params[i].name);
        return false;
    };
    return (one.template operator()<C>(I, slots[I], std::get<I>(defaults), std::get<I>(values)) && ...);
}

}  // namespace detail

// The entry point of a catalogue row: bind the arguments, borrow the
// receiver (Shared and Exclusive rows), convert the arguments, run
// Body(call, [store,] values...) with the borrow held, release the borrow.
template <const auto& Row, auto Body>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using M = std::remove_cvref_t<decltype(Row)>;
    return guarded([&]() -> PyObject* {
        typename M::Slots slots{};
        if (!bind_arguments(Row.info, Row.params.data(), M::N, args, nargs, kwnames, slots.data())) return nullptr;
        const Call call(self, Row.info);
        typename M::Values values;
        const auto& defaults = detail::defaults_of<Row>();
        if constexpr (borrows(Row.info.access)) {
            StoreState& state = state_of(self);
            Borrow borrow(state, Row.info.access);
            if (!borrow) return nullptr;
            if (!detail::convert_arguments(Row, defaults, slots, values, std::make_index_sequence<M::N>{}))
                return nullptr;
            return std::apply([&](auto&... v) { return Body(call, *state.store, v...); }, values);
        } else {
            if (!detail::convert_arguments(Row, defaults, slots, values, std::make_index_sequence<M::N>{}))
                return nullptr;
            return std::apply([&](auto&... v) { return Body(call, v...); }, values);
        }
    });
}

}  // namespace veltor::py
