// Reads the bulk loader's Python inputs into plain values; the facade's
// insert_bulk does the rest.
#include "python/bulk_load.h"

#include "core/huge_pages.h"
#include "core/json.h"
#include "python/convert.h"

namespace veltor::py {

namespace {

// "" and "{}" are the common case and skip the parser; anything that is not a
// JSON object of strings gives the empty map, silently.
StringMap external_ids_from_text(const std::string& text) {
    StringMap map;
    if (text.empty() || text == "{}") return map;
    auto parsed = json_parse(text);
    if (!parsed || !parsed->is_object()) return map;
    for (const auto& [k, v] : parsed->items()) {
        if (!v.is_string()) return {};
        map.insert_or_assign(k, v.get<std::string>());
    }
    return map;
}

bool tuple_text(PyObject* tuple, Py_ssize_t i, std::string& out) {
    if (i >= PyTuple_GET_SIZE(tuple)) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return false;
    }
    return text_of(PyTuple_GET_ITEM(tuple, i), out);
}

}  // namespace

std::optional<std::vector<EntityInput>> read_entity_batch(PyObject* dict) {
    std::vector<EntityInput> records;
    records.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    // Only exact reads of str and tuple items below: no Python code runs, so
    // the dict cannot change during the walk.
    while (PyDict_Next(dict, &pos, &key, &value)) {
        EntityInput rec;
        if (!text_of(key, rec.id)) return std::nullopt;
        if (!PyTuple_Check(value)) {
            set_type_error(value, "PyTuple");
            return std::nullopt;
        }
        std::string ext;
        if (!tuple_text(value, 0, rec.entity_type) || !tuple_text(value, 1, rec.display_name) ||
            !tuple_text(value, 2, ext))
            return std::nullopt;
        rec.external_ids = external_ids_from_text(ext);
        records.push_back(std::move(rec));
    }
    return records;
}

namespace {

// row[i], by indexing as Python would.
Ref row_item(PyObject* row, Py_ssize_t i) {
    if (PyTuple_CheckExact(row) || PyList_CheckExact(row)) return Ref(PySequence_GetItem(row, i));
    Ref index(PyLong_FromSsize_t(i));
    if (!index) return Ref();
    return Ref(PyObject_GetItem(row, index.get()));
}

template <class C>
bool read_item(PyObject* row, Py_ssize_t i, typename C::type& out) {
    Ref item = row_item(row, i);
    return item && C::convert(item.get(), out);
}

bool read_row(PyObject* row, BulkClaimRow& r) {
    return read_item<Str>(row, 0, r.subject) && read_item<Str>(row, 1, r.object) &&
           read_item<Str>(row, 2, r.claim_id) && read_item<Str>(row, 3, r.content_id) &&
           read_item<Str>(row, 4, r.predicate_id) && read_item<Str>(row, 5, r.predicate_type) &&
           read_item<F64>(row, 6, r.confidence) && read_item<Str>(row, 7, r.source_type) &&
           read_item<Str>(row, 8, r.source_id) && read_item<I64>(row, 14, r.timestamp);
}

}  // namespace

std::optional<std::vector<BulkClaimRow>> read_bulk_rows(PyObject* list) {
    std::vector<BulkClaimRow> rows;
    reserve_on_huge_pages(rows, static_cast<std::size_t>(PyList_GET_SIZE(list)));
    // Indexing a row may run Python code that changes the list, so its size
    // is read again on every step and each row is held while it is read.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref row = Ref::borrowed(PyList_GET_ITEM(list, i));
        BulkClaimRow r;
        if (!read_row(row.get(), r)) return std::nullopt;
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace veltor::py
