// check_database(path, max_problems=100): the read-only consistency check of
// a database directory, run with the interpreter lock released, and its
// report as a dict.
#include <cstdint>
#include <string>

#include "python/catalogue.h"
#include "store/lmdb/check.h"

namespace veltor::py {

namespace {

// Builds a dict from table name to count with one entry per element of counts, in the container's
// own iteration order. It serves both the per-table totals and the leftovers of the report.
PyObject* counts_dict(const lmdb::TableCounts& counts) {
    DictBuilder d(static_cast<Py_ssize_t>(counts.size()));
    for (const auto& [name, n] : counts) d.put(name.c_str(), py_u64(n));
    return d.finish();
}

// The four keys of one problem. An empty key string becomes None, so a problem with no key and a
// problem whose key is empty text look the same to Python.
PyObject* problem_dict(const lmdb::CheckProblem& p) {
    return DictBuilder(4)
        .put("kind", py_str(p.kind))
        .put("table", py_str(p.table))
        .put("key", p.key.empty() ? py_none() : py_str(p.key))
        .put("detail", py_str(p.detail))
        .finish();
}

// Six keys. "problems" holds the listed problems while "problem_count" is reported on its own, so
// the two sizes need not match.
PyObject* report_dict(const lmdb::CheckReport& r) {
    return DictBuilder(6)
        .put("ok", py_bool(r.ok))
        .put("tables", counts_dict(r.tables))
        .put("claims", py_u64(r.claims))
        .put("problems", py_list_of(r.problems.size(), [&](std::size_t i) { return problem_dict(r.problems[i]); }))
        .put("problem_count", py_u64(r.problem_count))
        .put("leftovers", counts_dict(r.leftovers))
        .finish();
}

}  // namespace

PyObject* method::check_database(const Call& call, const std::string& path, std::uint64_t max_problems) {
    // lmdb::check_database runs inside the first callable given to call.answer, and report_dict
    // turns its report into Python objects afterwards.
    return call.answer([&] { return lmdb::check_database(path, max_problems); }, report_dict);
}

}  // namespace veltor::py
