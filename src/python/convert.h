// Argument converters, one per declared parameter type. Each has a `type`
// and `convert(obj, out)`, which returns false with a Python error set. The
// call frame adds the "argument 'name': " prefix to their TypeErrors.
#pragma once

#include "python/pyref.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/graph.h"
#include "store/store.h"

namespace veltor::py {

// TypeError "'<type>' object cannot be converted to '<expected>'".
void set_type_error(PyObject* obj, const char* expected);

// Text of an exact or derived str; false with an error for anything else.
bool text_of(PyObject* obj, std::string& out);

struct Str {
    using type = std::string;
    static bool convert(PyObject* obj, type& out) { return text_of(obj, out); }
};

// A file system path: str, bytes or an os.PathLike that gives either, as
// the bytes the file system is given (str through the file system encoding,
// so that names os.fsdecode made reach the same file).
struct Path {
    using type = std::string;
    static bool convert(PyObject* obj, type& out);
};

// Any sequence of paths except a str or bytes itself.
struct PathList {
    using type = std::vector<std::string>;
    static bool convert(PyObject* obj, type& out);
};

struct OptStr {
    using type = std::optional<std::string>;
    static bool convert(PyObject* obj, type& out);
};

struct U64 {
    using type = std::uint64_t;
    static bool convert(PyObject* obj, type& out);
};

// None (absent) or an unsigned integer.
struct OptU64 {
    using type = std::optional<std::uint64_t>;
    static bool convert(PyObject* obj, type& out);
};

// Depths: unsigned 64-bit on the way in, saturated to the 32 bits the store
// counts in (a depth beyond that is unbounded in any case).
struct Depth {
    using type = std::uint32_t;
    static bool convert(PyObject* obj, type& out);
};

struct I64 {
    using type = std::int64_t;
    static bool convert(PyObject* obj, type& out);
};

struct F64 {
    using type = double;
    static bool convert(PyObject* obj, type& out);
};

struct Bool {
    using type = bool;
    static bool convert(PyObject* obj, type& out);
};

// Any sequence of str except a str itself.
struct StrList {
    using type = std::vector<std::string>;
    static bool convert(PyObject* obj, type& out);
};

// None (absent) or a sequence of str as StrList takes it.
struct OptStrList {
    using type = std::optional<std::vector<std::string>>;
    static bool convert(PyObject* obj, type& out);
};

struct StrSet {
    using type = StringSet;
    static bool convert(PyObject* obj, type& out);
};

// Any object, borrowed from the caller for the length of the call.
struct Any {
    using type = PyObject*;
    static bool convert(PyObject* obj, type& out) {
        out = obj;
        return true;
    }
};

struct Dict {
    using type = PyObject*;
    static bool convert(PyObject* obj, type& out);
};

struct List {
    using type = PyObject*;
    static bool convert(PyObject* obj, type& out);
};

// None (kept as nullptr) or a dict.
struct OptDict {
    using type = PyObject*;
    static bool convert(PyObject* obj, type& out);
};

// None (absent) or a dict whose keys and values are all str.
struct OptStrMap {
    using type = std::optional<StringMap>;
    static bool convert(PyObject* obj, type& out);
};

// dict {(str, str): str}.
struct Composition {
    using type = CompositionTable;
    static bool convert(PyObject* obj, type& out);
};

// dict {str: str}.
struct Opposites {
    using type = OppositesTable;
    static bool convert(PyObject* obj, type& out);
};

// Sequence (not a str) of 2-tuples (str, str).
struct TextPairs {
    using type = std::vector<std::pair<std::string, std::string>>;
    static bool convert(PyObject* obj, type& out);
};

}  // namespace veltor::py
