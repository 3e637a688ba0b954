// Owning reference to a Python object, and small builders of Python values
// from core values. Every builder returns a new reference or nullptr with a
// Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltor::py {

class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    static Ref borrowed(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Builds one dict; remembers the first failure so that callers check once.
class DictBuilder {
public:
    explicit DictBuilder(Py_ssize_t size) : dict_(_PyDict_NewPresized(size)) {}

    DictBuilder& put(PyObject* key, PyObject* value) {
        if (!value) {
            failed_ = true;
        } else {
            if (!failed_ && dict_ && PyDict_SetItem(dict_.get(), key, value) < 0) failed_ = true;
            Py_DECREF(value);
        }
        return *this;
    }

    // For dicts built once per call, where interning the key is not worth it.
    DictBuilder& put(const char* key, PyObject* value) {
        Ref k(PyUnicode_FromString(key));
        if (!k) {
            Py_XDECREF(value);
            failed_ = true;
            return *this;
        }
        return put(k.get(), value);
    }

    PyObject* finish() { return failed_ || !dict_ ? nullptr : dict_.release(); }

private:
    Ref dict_;
    bool failed_ = false;
};

// Takes the pending exception (normalised) off the thread; empty if none.
inline Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return Ref();
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref(value);
#endif
}

// Puts an exception taken by take_exception back as the pending one.
inline void restore_exception(Ref exc) {
    if (!exc) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* value = exc.release();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
#endif
}

// Stored text is UTF-8 written by this binding, but a database merged from
// elsewhere may hold anything; a bad byte must not make a record unreadable.
// Most stored text is ASCII, which needs no decoding: a word-at-a-time check
// and one copy make the same compact str the decoder would. One-character
// texts go through the decoder, which hands out its shared objects for them.
inline bool is_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= w;
    }
    for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

inline PyObject* py_str(std::string_view s) {
    const auto size = static_cast<Py_ssize_t>(s.size());
    if (size > 1 && is_ascii(s)) {
        PyObject* str = PyUnicode_New(size, 127);
        if (str) std::memcpy(PyUnicode_1BYTE_DATA(str), s.data(), s.size());
        return str;
    }
    return PyUnicode_DecodeUTF8(s.data(), size, "replace");
}
inline PyObject* py_u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* py_i64(std::int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* py_f64(double v) { return PyFloat_FromDouble(v); }
inline PyObject* py_bool(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
inline PyObject* py_none() { return Py_NewRef(Py_None); }

// Builds a list of n items from make(i); nullptr if any item fails.
template <class F>
PyObject* py_list_of(std::size_t n, F&& make) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = make(i);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Builds a tuple from already made items, stealing them; nullptr (and every
// item released) if any is nullptr.
template <class... Items>
PyObject* py_tuple(Items*... items) {
    PyObject* arr[] = {items...};
    for (PyObject* it : arr) {
        if (!it) {
            for (PyObject* o : arr) Py_XDECREF(o);
            return nullptr;
        }
    }
    PyObject* t = PyTuple_New(sizeof...(Items));
    if (!t) {
        for (PyObject* o : arr) Py_DECREF(o);
        return nullptr;
    }
    for (std::size_t i = 0; i < sizeof...(Items); ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), arr[i]);
    return t;
}

// Sets d[key] = value, stealing value. False (error set) on failure.
inline bool dict_put(PyObject* d, PyObject* key, PyObject* value) {
    if (!value) return false;
    int rc = PyDict_SetItem(d, key, value);
    Py_DECREF(value);
    return rc == 0;
}

template <class Container>
PyObject* py_str_list(const Container& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& s : items) {
        PyObject* item = py_str(s);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i++, item);
    }
    return list;
}

template <class Container>
PyObject* py_str_set(const Container& items) {
    Ref set(PySet_New(nullptr));
    if (!set) return nullptr;
    for (const auto& s : items) {
        Ref item(py_str(s));
        if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
    }
    return set.release();
}

// Map of text to anything: value(v) makes the Python value.
template <class Map, class F>
PyObject* py_dict_of(const Map& map, F&& value) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [k, v] : map) {
        Ref key(py_str(k));
        if (!key || !dict_put(d.get(), key.get(), value(v))) return nullptr;
    }
    return d.release();
}

template <class Map>
PyObject* py_count_dict(const Map& map) {
    return py_dict_of(map, [](std::uint64_t n) { return py_u64(n); });
}

template <class Map>
PyObject* py_text_dict(const Map& map) {
    return py_dict_of(map, [](const std::string& s) { return py_str(s); });
}

}  // namespace veltor::py
