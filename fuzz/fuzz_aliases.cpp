// The "aliases" meta blob, then the alias operations on what it decoded to:
// a damaged blob may hold parent cycles or groups that disagree with the
// links, and lookups must still end.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"
#include "store/union_find.h"

using namespace veltor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_view(data, size);
    auto uf = lmdb::decode_aliases(bytes);
    if (!uf) return 0;
    auto again = lmdb::decode_aliases(lmdb::encode_aliases(*uf));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *uf);

    std::vector<std::string> ids;
    for (const auto& [k, v] : uf->parent) {
        ids.push_back(k);
        ids.push_back(v);
        if (ids.size() >= 32) break;
    }
    for (const auto& [root, members] : uf->groups) {
        ids.push_back(root);
        if (ids.size() >= 48) break;
    }
    ids.push_back("never-seen");

    for (const auto& id : ids) {
        const std::string root = uf->find_readonly(id);
        (void)uf->get_group_readonly(id);
        // Compression must not move an id to a different root.
        FUZZ_CHECK(uf->find(id) == root);
    }
    UnionFind ops = *uf;
    for (std::size_t i = 0; i + 1 < ids.size(); i += 2) {
        ops.unite(ids[i], ids[i + 1]);
        ops.split(ids[i + 1]);
        (void)ops.get_group(ids[i]);
    }
    return 0;
}
