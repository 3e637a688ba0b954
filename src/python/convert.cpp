/*
 * Turns Python call arguments into the C++ values the store methods take, with one static convert
 * per parameter kind that fills out and returns true, or returns false with a Python exception set
 * for the call frame to pass on. Scalar converters build on one another: OptU64 and Depth go
 * through U64, and the Opt forms go through their plain form. Container converters share two
 * walkers, one over any non-str sequence and one over a dict's str-valued entries. Most containers
 * are cleared first and filled in place, so a failure can leave them partly filled; OptStrMap
 * fills out only on success.
 */
#include "python/convert.h"

#include <limits>

namespace veltor::py {

void set_type_error(PyObject* obj, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(obj)->tp_name, expected);
}

// PyUnicode_Check also accepts str subclasses, so their text is taken as it is.
bool text_of(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        set_type_error(obj, "PyString");
        return false;
    }
    Py_ssize_t n = 0;
    // The UTF-8 buffer belongs to the str object, and n leaves out the terminator, so embedded
    // NULs are kept. A str that cannot be encoded, such as one holding a lone surrogate, fails
    // here with the error already set.
    const char* p = PyUnicode_AsUTF8AndSize(obj, &n);
    if (!p) return false;
    out.assign(p, static_cast<std::size_t>(n));
    return true;
}

bool Path::convert(PyObject* obj, type& out) {
    // PyOS_FSPath returns a str or bytes for a str, a bytes or an os.PathLike, and raises
    // TypeError for anything else.
    Ref path(PyOS_FSPath(obj));
    if (!path) return false;
    // A str is encoded with the file system encoding and its error handler. A bytes is kept as it
    // is, and a new reference is taken so Ref releases both cases the same way.
    Ref encoded(PyUnicode_Check(path.get()) ? PyUnicode_EncodeFSDefault(path.get()) : Py_NewRef(path.get()));
    if (!encoded) return false;
    char* p = nullptr;
    Py_ssize_t n = 0;
    // p points into encoded, so out copies the bytes before encoded is released at the end of the
    // scope.
    if (PyBytes_AsStringAndSize(encoded.get(), &p, &n) < 0) return false;
    out.assign(p, static_cast<std::size_t>(n));
    return true;
}

bool OptStr::convert(PyObject* obj, type& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    std::string s;
    if (!text_of(obj, s)) return false;
    out = std::move(s);
    return true;
}

bool U64::convert(PyObject* obj, type& out) {
    // PyNumber_Index takes an int or any object with __index__ and refuses a float with TypeError,
    // so 3.0 is not accepted.
    Ref index(PyNumber_Index(obj));
    if (!index) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // -1 cast to unsigned is both a valid value (2^64-1) and the error marker, so only
    // PyErr_Occurred tells them apart. Negative values and values of 2^64 or more raise
    // OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool OptU64::convert(PyObject* obj, type& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    std::uint64_t v = 0;
    if (!U64::convert(obj, v)) return false;
    out = v;
    return true;
}

bool Depth::convert(PyObject* obj, type& out) {
    std::uint64_t v = 0;
    if (!U64::convert(obj, v)) return false;
    // Saturates instead of failing: 5000000000 becomes 4294967295, while a negative value has
    // already failed in U64.
    out = v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
    return true;
}

bool I64::convert(PyObject* obj, type& out) {
    Ref index(PyNumber_Index(obj));
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());
    // The same check as in U64: a real -1 is a valid result, so the marker alone proves nothing.
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool F64::convert(PyObject* obj, type& out) {
    // PyFloat_AsDouble also takes objects with __float__ or __index__, so an int such as 3 arrives
    // as 3.0.
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool Bool::convert(PyObject* obj, type& out) {
    // Only the two singletons are accepted, with no truth testing, so 0, 1 and "yes" are refused.
    if (obj == Py_True || obj == Py_False) {
        out = obj == Py_True;
        return true;
    }
    set_type_error(obj, "PyBool");
    return false;
}

namespace {

// Calls each(item) for every item of a non-str sequence.
template <class F>
bool for_each_in_sequence(PyObject* obj, F&& each) {
    // A str is itself a sequence of one-character strs, so without this check "abc" would pass as
    // ["a", "b", "c"].
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "expected a sequence such as a list or tuple, not a single str");
        return false;
    }
    if (!PySequence_Check(obj)) {
        set_type_error(obj, "Sequence");
        return false;
    }
    // PySequence_Fast gives a list or tuple directly and copies other sequences into a list. items
    // holds references borrowed from fast, which Ref keeps alive for the loop.
    Ref fast(PySequence_Fast(obj, "expected a sequence"));
    if (!fast) return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    PyObject** items = PySequence_Fast_ITEMS(fast.get());
    // Stops at the first item that fails, and that item's error stays set.
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!each(items[i])) return false;
    return true;
}

}  // namespace

bool StrList::convert(PyObject* obj, type& out) {
    // Cleared so a reused vector starts empty. After a failure it keeps the items converted before
    // the bad one.
    out.clear();
    return for_each_in_sequence(obj, [&](PyObject* item) {
        std::string s;
        if (!text_of(item, s)) return false;
        out.push_back(std::move(s));
        return true;
    });
}

bool OptStrList::convert(PyObject* obj, type& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    // emplace makes an empty vector that StrList fills, so after a failure out is engaged, not
    // nullopt.
    return StrList::convert(obj, out.emplace());
}

bool PathList::convert(PyObject* obj, type& out) {
    out.clear();
    // A bytes is a sequence of ints, so it is refused here; a str is refused inside
    // for_each_in_sequence.
    if (PyBytes_Check(obj)) {
        set_type_error(obj, "Sequence");
        return false;
    }
    return for_each_in_sequence(obj, [&](PyObject* item) {
        std::string s;
        if (!Path::convert(item, s)) return false;
        out.push_back(std::move(s));
        return true;
    });
}

bool StrSet::convert(PyObject* obj, type& out) {
    out.clear();
    return for_each_in_sequence(obj, [&](PyObject* item) {
        std::string s;
        if (!text_of(item, s)) return false;
        out.insert(std::move(s));
        return true;
    });
}

bool Dict::convert(PyObject* obj, type& out) {
    if (!PyDict_Check(obj)) {
        set_type_error(obj, "PyDict");
        return false;
    }
    // The dict is borrowed, not owned: no reference is taken, and it stays valid only while the
    // caller holds the argument.
    out = obj;
    return true;
}

bool List::convert(PyObject* obj, type& out) {
    if (!PyList_Check(obj)) {
        set_type_error(obj, "PyList");
        return false;
    }
    out = obj;
    return true;
}

bool OptDict::convert(PyObject* obj, type& out) {
    if (obj == Py_None) {
        // nullptr marks None, so callers can tell an absent dict from an empty one.
        out = nullptr;
        return true;
    }
    return Dict::convert(obj, out);
}

namespace {

// Walks a dict's entries with text keys and text values. Converting str
// items runs no Python code, so the dict cannot change under the walk.
template <class F>
bool for_each_text_entry(PyObject* dict, F&& each) {
    if (!PyDict_Check(dict)) {
        set_type_error(dict, "PyDict");
        return false;
    }
    // pos is the cursor PyDict_Next advances, and k and v are borrowed references into the dict.
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(dict, &pos, &k, &v)) {
        std::string value;
        // The value is converted before each sees the key, so an entry with a non-str value fails
        // before its key is checked.
        if (!text_of(v, value)) return false;
        if (!each(k, std::move(value))) return false;
    }
    return true;
}

}  // namespace

bool OptStrMap::convert(PyObject* obj, type& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    // Built in a local map so that out changes only when every entry has converted; after a
    // failure it keeps its earlier contents.
    StringMap map;
    bool ok = for_each_text_entry(obj, [&](PyObject* k, std::string value) {
        std::string key;
        if (!text_of(k, key)) return false;
        map.insert_or_assign(std::move(key), std::move(value));
        return true;
    });
    if (!ok) return false;
    out = std::move(map);
    return true;
}

bool Composition::convert(PyObject* obj, type& out) {
    out.clear();
    return for_each_text_entry(obj, [&](PyObject* k, std::string value) {
        // Each key must be a tuple of exactly two strs; for example {("a", "b"): "c"} stores the
        // pair (a, b) mapped to c.
        if (!PyTuple_Check(k) || PyTuple_GET_SIZE(k) != 2) {
            PyErr_Format(PyExc_TypeError, "expected a 2-tuple of str as key, got '%s'", Py_TYPE(k)->tp_name);
            return false;
        }
        std::string first, second;
        if (!text_of(PyTuple_GET_ITEM(k, 0), first) || !text_of(PyTuple_GET_ITEM(k, 1), second)) return false;
        out.insert_or_assign({std::move(first), std::move(second)}, std::move(value));
        return true;
    });
}

bool Opposites::convert(PyObject* obj, type& out) {
    out.clear();
    return for_each_text_entry(obj, [&](PyObject* k, std::string value) {
        std::string key;
        if (!text_of(k, key)) return false;
        out.insert_or_assign(std::move(key), std::move(value));
        return true;
    });
}

bool TextPairs::convert(PyObject* obj, type& out) {
    out.clear();
    return for_each_in_sequence(obj, [&](PyObject* item) {
        if (!PyTuple_Check(item)) {
            set_type_error(item, "PyTuple");
            return false;
        }
        if (PyTuple_GET_SIZE(item) != 2) {
            // %zd is the PyErr_Format code for Py_ssize_t.
            PyErr_Format(PyExc_TypeError, "expected a tuple of length 2, got one of length %zd",
                         PyTuple_GET_SIZE(item));
            return false;
        }
        std::string a, b;
        if (!text_of(PyTuple_GET_ITEM(item, 0), a) || !text_of(PyTuple_GET_ITEM(item, 1), b)) return false;
        // Order and duplicates are kept, unlike a map: [("a", "b"), ("a", "b")] gives two pairs.
        out.emplace_back(std::move(a), std::move(b));
        return true;
    });
}

}  // namespace veltor::py
