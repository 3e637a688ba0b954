// What a catalogue row (catalogue.h) says about a method: how it reaches its
// receiver, whether the interpreter lock is released, which exception class
// carries a store error, and its parameters with their converters and
// defaults. The binder reads the row; nothing else declares a signature.
#pragma once

#include "python/pyref.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace veltor::py {

// How a method reaches its receiver. Shared and Exclusive borrow the instance
// for the whole call; Unborrowed is an instance method without a borrow;
// Static has no receiver (static methods, the constructor, and a module
// function whose signature line names no $module); Module is a module
// function whose signature line names $module.
enum class Access { Shared, Exclusive, Unborrowed, Static, Module };

constexpr bool borrows(Access a) { return a == Access::Shared || a == Access::Exclusive; }

// Whether the interpreter lock is released while the facade works.
enum class Lock { Held, Released };

// The exception class that carries a store error to the caller. Never: the
// method reports none by design; a storage failure still arrives, as
// RuntimeError.
enum class Fails { Never, ValueError, RuntimeError };

// The columns of a row other than the parameters.
struct RowInfo {
    const char* owner;  // "QuarnStore" for the class's methods; nullptr otherwise
    const char* name;   // the Python name
    Access access;
    Lock lock;
    Fails fails;
    const char* doc;  // the docstring's body, after the signature line
};

struct ParamName {
    const char* name;
    // The default as Python writes it (None, True, False, a number or a
    // double-quoted text without escapes); nullptr when the argument is
    // required. An omitted argument is converted from this value exactly as
    // if the caller had passed it.
    const char* default_text;
};

// One parameter: its name and default, and the converter (convert.h) that
// turns the argument into the body's value.
template <class C>
struct Param {
    using Conv = C;
    ParamName name;
};

template <class C>
constexpr Param<C> req(const char* name) {
    return {{name, nullptr}};
}
template <class C>
constexpr Param<C> opt(const char* name, const char* default_text) {
    return {{name, default_text}};
}

// A row: its columns and its parameters, all positional-or-keyword, in order.
template <class... C>
struct Method {
    static constexpr std::size_t N = sizeof...(C);
    using Slots = std::array<PyObject*, N>;
    using Values = std::tuple<typename C::type...>;

    RowInfo info;
    std::array<ParamName, N> params;

    constexpr explicit Method(RowInfo row, Param<C>... p) : info(row), params{p.name...} {}
};

// How a method body receives a converted argument: small values by value,
// the rest by reference to the frame's copy.
template <class C>
using Arg = std::conditional_t<std::is_scalar_v<typename C::type>, typename C::type, const typename C::type&>;

// Binds vectorcall arguments to the parameter slots, all parameters
// positional-or-keyword. Slots of omitted optional parameters stay nullptr.
bool bind_arguments(const RowInfo& row, const ParamName* params, std::size_t n, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

// Adds "argument '<name>': " in front of a pending TypeError.
void prefix_type_error(const char* name);

// The Python value of a default's text, a new reference; nullptr with an
// error set for a text outside the forms ParamName allows.
PyObject* default_value(const char* text);

}  // namespace veltor::py
