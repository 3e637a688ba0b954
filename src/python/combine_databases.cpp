// combine_databases(source_paths, target_path): a new database made of
// others, run with the interpreter lock released.
#include <string>
#include <vector>

#include "python/catalogue.h"
#include "store/lmdb/combine.h"

namespace veltor::py {

PyObject* method::combine_databases(const Call& call, const std::vector<std::string>& sources,
                                    const std::string& target) {
    return call.answer([&] { return lmdb::combine_databases(sources, target); }, py_u64);
}

}  // namespace veltor::py
