// The method tables and the signature lines of the docstrings, made from the
// catalogue's rows.
#include <deque>
#include <string>
#include <vector>

#include "python/catalogue.h"

namespace veltor::py {

namespace {

// The docstring of a row: "name($self, a, b=default)\n--\n\n" and the body.
template <class M>
std::string docstring(const M& row) {
    std::string text = row.info.name;
    text += '(';
    const char* sep = "";
    auto add = [&](const char* part) {
        text += sep;
        text += part;
        sep = ", ";
    };
    if (row.info.access == Access::Module)
        add("$module");
    else if (row.info.access != Access::Static)
        add("$self");
    for (const ParamName& p : row.params) {
        add(p.name);
        if (p.default_text) (text += '=') += p.default_text;
    }
    text += ")\n--\n\n";
    text += row.info.doc;
    return text;
}

// Docstrings kept for the process: PyMethodDef and the type point into them.
const char* keep(std::string text) {
    static std::deque<std::string> kept;
    return kept.emplace_back(std::move(text)).c_str();
}

template <const auto& Row, auto Body>
void add_row(std::vector<PyMethodDef>& table, int flags) {
    detail::defaults_of<Row>();  // a default the binder cannot read fails the import, not a call
    PyCFunction function = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<Row, Body>));
    table.push_back({Row.info.name, function, METH_FASTCALL | METH_KEYWORDS | flags, keep(docstring(Row))});
}

// Fills the table on first use, with its sentinel; a failure leaves it empty
// with the error set.
template <class Fill>
PyMethodDef* build_once(std::vector<PyMethodDef>& table, Fill&& fill) {
    if (!table.empty()) return table.data();
    PyObject* built = guarded([&]() -> PyObject* {
        fill(table);
        table.push_back({nullptr, nullptr, 0, nullptr});
        return Py_None;  // only a mark of success, not a reference handed out
    });
    if (!built) {
        table.clear();
        return nullptr;
    }
    return table.data();
}

}  // namespace

#define VELTOR_ADD_ROW(fn, ...) add_row<rows::fn, &method::fn>(t, flags(rows::fn.info));

PyMethodDef* store_methods() {
    static std::vector<PyMethodDef> table;
    return build_once(table, [](std::vector<PyMethodDef>& t) {
        auto flags = [](const RowInfo& row) { return row.access == Access::Static ? METH_STATIC : 0; };
        VELTOR_QUARN_METHODS(VELTOR_ADD_ROW)
    });
}

PyMethodDef* module_functions() {
    static std::vector<PyMethodDef> table;
    return build_once(table, [](std::vector<PyMethodDef>& t) {
        auto flags = [](const RowInfo&) { return 0; };
        VELTOR_MODULE_FUNCTIONS(VELTOR_ADD_ROW)
    });
}

#undef VELTOR_ADD_ROW

const char* store_class_doc() {
    static const char* doc = keep(docstring(rows::construct));
    return doc;
}

PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // tp_new receives a tuple and a dict; the binder takes the vectorcall form.
    std::vector<PyObject*> flat;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        kwnames = Ref(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, k = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
            flat.push_back(value);
        }
    }
    return entry<rows::construct, &method::construct>(reinterpret_cast<PyObject*>(type), flat.data(), nargs,
                                                      kwnames.get());
}

}  // namespace veltor::py
