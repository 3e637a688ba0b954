#include "store/lmdb/packed_copy_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

namespace veltor::lmdb {
namespace {

// LMDB's on-disk layout (lmdb's mdb.c, format version 1, 64-bit build).
using Pgno = std::uint64_t;
constexpr Pgno kNoPage = ~Pgno{0};
constexpr unsigned kPageHeader = 16;  // pgno, pad, flags, lower and upper (or overflow count)
constexpr unsigned kNodeHeader = 8;   // data size (or child page) low and high, flags, key size
constexpr unsigned kIndex = 2;        // a node's offset in the page's index
constexpr std::uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04, kDirty = 0x10, kLeaf2 = 0x20, kSub = 0x40;
constexpr std::uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;
constexpr unsigned kMainDbi = 1;
// Meta page: magic, version, address, map size, the free and main tables'
// records, last page, transaction.
constexpr std::size_t kMetaDbs = kPageHeader + 24, kDbRecord = 48, kMetaLastPage = kMetaDbs + 2 * kDbRecord,
                      kMetaTxn = kMetaLastPage + 8;

constexpr std::size_t even(std::size_t n) { return (n + 1) & ~std::size_t{1}; }

template <class T>
void put_at(char* base, std::size_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}
template <class T>
T get_at(const char* base, std::size_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

// A table's record, as the main table and the meta pages hold it.
struct DbRecord {
    std::uint32_t pad = 0;  // key size of fixed-size duplicates
    std::uint16_t flags = 0;
    std::uint16_t depth = 0;
    Pgno branch_pages = 0, leaf_pages = 0, overflow_pages = 0;
    std::uint64_t entries = 0;
    Pgno root = kNoPage;

    void store(char* at) const {
        put_at(at, 0, pad);
        put_at(at, 4, flags);
        put_at(at, 6, depth);
        put_at(at, 8, branch_pages);
        put_at(at, 16, leaf_pages);
        put_at(at, 24, overflow_pages);
        put_at(at, 32, entries);
        put_at(at, 40, root);
    }
};

// The destination file: pages numbered in the order they are finished,
// from the first after the meta pages, and written in large sequential
// chunks, each by a thread of its own while the next one fills: the
// kernel's copy of a chunk overlaps the laying out of the next.
class PageFile {
public:
    PageFile(int fd, std::size_t psize) : fd_(fd), psize_(psize) {
        buf_.reserve(kChunk);
        spare_.reserve(kChunk);
    }

    std::size_t psize() const { return psize_; }
    Pgno next() const { return next_; }
    int error() const { return error_; }

    // Room for `count` zeroed pages numbered from the returned page on.
    std::pair<Pgno, char*> reserve(std::size_t count) {
        const std::size_t bytes = count * psize_;
        if (buf_.size() + bytes > kChunk && !buf_.empty()) flush();
        const std::size_t at = buf_.size();
        buf_.resize(at + bytes);
        const Pgno pgno = next_;
        next_ += count;
        put_at(buf_.data() + at, 0, pgno);
        return {pgno, buf_.data() + at};
    }
    Pgno emit(const char* page) {
        auto [pgno, at] = reserve(1);
        std::memcpy(at + 8, page + 8, psize_ - 8);
        return pgno;
    }

    // Hands the filled chunk over once the one before is written; a
    // failure shows at the next call, or at finish().
    void flush() {
        wait();
        if (error_ == 0 && !buf_.empty()) {
            std::swap(buf_, spare_);
            const std::size_t offset = first_ * psize_;
            writing_ = std::async(std::launch::async, [this, offset] {
                return write_all(spare_.data(), spare_.size(), offset);
            });
        }
        first_ = next_;
        buf_.clear();
    }
    int finish() {
        flush();
        wait();
        return error_;
    }
    int write_all(const char* p, std::size_t n, std::size_t offset) const {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            if (w == 0) return ENOSPC;
            p += w;
            n -= static_cast<std::size_t>(w);
            offset += static_cast<std::size_t>(w);
        }
        return 0;
    }

private:
    void wait() {
        if (!writing_.valid()) return;
        const int err = writing_.get();
        if (error_ == 0) error_ = err;
    }

    static constexpr std::size_t kChunk = std::size_t{8} << 20;
    int fd_;
    std::size_t psize_;
    std::vector<char> buf_, spare_;  // filling, and being written
    Pgno first_ = 2, next_ = 2;
    int error_ = 0;
    std::future<int> writing_;  // last: waited for before the buffers go
};

// One page being filled: nodes from the top down, their offsets from the
// header up.
class Page {
public:
    Page(std::size_t psize, std::uint16_t flags) : bytes_(psize) { reset(flags); }
    void reset(std::uint16_t flags) {
        std::memset(bytes_.data(), 0, bytes_.size());
        put_at(bytes_.data(), 10, flags);
        lower_ = kPageHeader;
        upper_ = bytes_.size();
        count_ = 0;
    }
    std::size_t count() const { return count_; }
    bool fits(std::size_t node) const { return node + kIndex <= upper_ - lower_; }
    char* data() { return bytes_.data(); }

    // A node of `size` bytes (even) at the lowest free offset.
    char* add(std::size_t size) {
        upper_ -= size;
        put_at(bytes_.data(), lower_, static_cast<std::uint16_t>(upper_));
        lower_ += kIndex;
        ++count_;
        seal();
        return bytes_.data() + upper_;
    }
    // A fixed-size key of a page that holds keys only.
    char* add_key(std::size_t size) {
        char* at = bytes_.data() + kPageHeader + count_ * size;
        lower_ += kIndex;
        upper_ -= size - kIndex;
        ++count_;
        seal();
        return at;
    }

private:
    void seal() {
        put_at(bytes_.data(), 12, static_cast<std::uint16_t>(lower_));
        put_at(bytes_.data(), 14, static_cast<std::uint16_t>(upper_));
    }
    std::vector<char> bytes_;
    std::size_t lower_ = 0, upper_ = 0, count_ = 0;
};

void put_node_header(char* node, std::size_t data_size, std::uint16_t flags, std::size_t key_size) {
    put_at(node, 0, static_cast<std::uint16_t>(data_size & 0xffff));
    put_at(node, 2, static_cast<std::uint16_t>(data_size >> 16));
    put_at(node, 4, flags);
    put_at(node, 6, static_cast<std::uint16_t>(key_size));
}

// A B-tree written from the left: its leaf pages as they fill, its branch
// pages once every leaf is known, so that no branch page is left with a
// single child.
class Tree {
public:
    // `fixed_size`: a tree of fixed-size duplicates, keys only.
    Tree(PageFile& file, std::size_t fixed_size = 0)
        : file_(file), fixed_(fixed_size), leaf_(file.psize(), fixed_size ? kLeaf | kLeaf2 : kLeaf) {}

    DbRecord& record() { return db_; }

    // A leaf node with `data_size` bytes of data (a page number's worth
    // when the data is on overflow pages), its data copied from `data`.
    void add(const MDB_val& key, const void* data, std::size_t stored, std::size_t data_size, std::uint16_t flags) {
        const std::size_t size = even(kNodeHeader + key.mv_size + stored);
        if (!leaf_.fits(size)) finish_leaf();
        if (leaf_.count() == 0) first_key_ = key;
        char* node = leaf_.add(size);
        put_node_header(node, data_size, flags, key.mv_size);
        std::memcpy(node + kNodeHeader, key.mv_data, key.mv_size);
        if (stored) std::memcpy(node + kNodeHeader + key.mv_size, data, stored);
        ++db_.entries;
    }
    void add_fixed(const MDB_val& key) {
        if (!leaf_.fits(fixed_ - kIndex)) finish_leaf();
        if (leaf_.count() == 0) first_key_ = key;
        std::memcpy(leaf_.add_key(fixed_), key.mv_data, fixed_);
        ++db_.entries;
    }

    int finish() {
        if (leaf_.count()) finish_leaf();
        if (children_.empty()) return file_.error();
        db_.depth = 1;
        while (children_.size() > 1) {
            build_branch_level();
            ++db_.depth;
        }
        db_.root = children_[0].second;
        return file_.error();
    }

private:
    void finish_leaf() {
        char* page = leaf_.data();
        // A page of duplicates inside a node names the page it lies in.
        const Pgno pgno = file_.next();
        if (!fixed_) {
            for (std::size_t i = 0; i < leaf_.count(); ++i) {
                char* node = page + get_at<std::uint16_t>(page, kPageHeader + i * kIndex);
                if ((get_at<std::uint16_t>(node, 4) & (kDupData | kSubData)) == kDupData)
                    put_at(node, kNodeHeader + get_at<std::uint16_t>(node, 6), pgno);
            }
        }
        children_.emplace_back(first_key_, file_.emit(page));
        ++db_.leaf_pages;
        leaf_.reset(fixed_ ? kLeaf | kLeaf2 : kLeaf);
    }

    // One more level over `children_`: each page as full as it goes, the
    // last one taking one child more from the one before when it would
    // hold a single child. A page's first child goes without its key.
    void build_branch_level() {
        std::vector<std::pair<MDB_val, Pgno>> above;
        Page page(file_.psize(), kBranch);
        const std::size_t room = file_.psize() - kPageHeader;
        std::size_t i = 0;
        while (i < children_.size()) {
            std::size_t end = i, used = 0;
            while (end < children_.size()) {
                const std::size_t node = even(kNodeHeader + (end == i ? 0 : children_[end].first.mv_size)) + kIndex;
                if (used + node > room) break;
                used += node;
                ++end;
            }
            if (children_.size() - end == 1) --end;
            page.reset(kBranch);
            for (std::size_t c = i; c < end; ++c) {
                const MDB_val key = c == i ? MDB_val{0, nullptr} : children_[c].first;
                char* node = page.add(even(kNodeHeader + key.mv_size));
                const Pgno child = children_[c].second;
                put_at(node, 0, static_cast<std::uint16_t>(child & 0xffff));
                put_at(node, 2, static_cast<std::uint16_t>((child >> 16) & 0xffff));
                put_at(node, 4, static_cast<std::uint16_t>(child >> 32));
                put_at(node, 6, static_cast<std::uint16_t>(key.mv_size));
                if (key.mv_size) std::memcpy(node + kNodeHeader, key.mv_data, key.mv_size);
            }
            above.emplace_back(children_[i].first, file_.emit(page.data()));
            ++db_.branch_pages;
            i = end;
        }
        children_ = std::move(above);
    }

    PageFile& file_;
    std::size_t fixed_;
    Page leaf_;
    MDB_val first_key_{};
    std::vector<std::pair<MDB_val, Pgno>> children_;
    DbRecord db_;
};

// LMDB's limit on a node's size (key and data) in a page of `psize` bytes.
std::size_t node_max(std::size_t psize) { return (((psize - kPageHeader) / 2) & ~std::size_t{1}) - kIndex; }

// A value too big for a node goes on overflow pages of its own.
void add_entry(PageFile& file, Tree& tree, const MDB_val& key, const MDB_val& value) {
    const std::size_t psize = file.psize();
    if (kNodeHeader + key.mv_size + value.mv_size <= node_max(psize)) {
        tree.add(key, value.mv_data, value.mv_size, value.mv_size, 0);
        return;
    }
    const std::size_t pages = (kPageHeader - 1 + value.mv_size) / psize + 1;
    auto [pgno, at] = file.reserve(pages);
    put_at(at, 10, kOverflow);
    put_at(at, 12, static_cast<std::uint32_t>(pages));
    std::memcpy(at + kPageHeader, value.mv_data, value.mv_size);
    tree.record().overflow_pages += pages;
    tree.add(key, &pgno, sizeof pgno, value.mv_size, kBigData);
}

// The duplicates of one key, in order: alone in an ordinary node, in a page
// of their own inside the node while that fits, else in a tree of their
// own whose record the node holds, as LMDB itself chooses.
class DupWriter {
public:
    DupWriter(PageFile& file, unsigned flags) : file_(file), flags_(flags) {}

    void add(Tree& tree, const MDB_val& key, const std::vector<MDB_val>& dups) {
        const bool fixed = (flags_ & MDB_DUPFIXED) != 0;
        const std::size_t limit = node_max(file_.psize());
        if (dups.size() == 1 && kNodeHeader + key.mv_size + dups[0].mv_size <= limit) {
            tree.add(key, dups[0].mv_data, dups[0].mv_size, dups[0].mv_size, 0);
            return;
        }
        std::size_t sub = kPageHeader;
        for (const MDB_val& d : dups) sub += fixed ? d.mv_size : even(kNodeHeader + d.mv_size) + kIndex;
        if (dups.size() > 1 && kNodeHeader + key.mv_size + sub <= limit) {
            add_sub_page(tree, key, dups, sub, fixed);
            return;
        }
        Tree inner(file_, fixed ? dups[0].mv_size : 0);
        for (const MDB_val& d : dups) {
            if (fixed)
                inner.add_fixed(d);
            else
                inner.add(d, nullptr, 0, 0, 0);
        }
        inner.finish();
        DbRecord& r = inner.record();
        if (fixed) {
            r.pad = static_cast<std::uint32_t>(dups[0].mv_size);
            r.flags = MDB_DUPFIXED | ((flags_ & MDB_INTEGERDUP) ? MDB_INTEGERKEY : 0);
        }
        char rec[kDbRecord];
        r.store(rec);
        tree.add(key, rec, sizeof rec, sizeof rec, kDupData | kSubData);
        tree.record().branch_pages += r.branch_pages;
        tree.record().leaf_pages += r.leaf_pages;
        tree.record().entries += r.entries - 1;
    }

private:
    void add_sub_page(Tree& tree, const MDB_val& key, const std::vector<MDB_val>& dups, std::size_t size,
                      bool fixed) {
        buf_.assign(size, 0);
        char* p = buf_.data();
        const std::size_t n = dups.size();
        put_at(p, 10, static_cast<std::uint16_t>(kLeaf | kSub | kDirty | (fixed ? kLeaf2 : 0)));
        put_at(p, 12, static_cast<std::uint16_t>(kPageHeader + n * kIndex));
        if (fixed) {
            put_at(p, 8, static_cast<std::uint16_t>(dups[0].mv_size));
            put_at(p, 14, static_cast<std::uint16_t>(kPageHeader + n * kIndex));
            for (std::size_t i = 0; i < n; ++i)
                std::memcpy(p + kPageHeader + i * dups[0].mv_size, dups[i].mv_data, dups[i].mv_size);
        } else {
            std::size_t upper = size;
            for (std::size_t i = 0; i < n; ++i) {
                upper -= even(kNodeHeader + dups[i].mv_size);
                put_at(p, kPageHeader + i * kIndex, static_cast<std::uint16_t>(upper));
                put_node_header(p + upper, 0, 0, dups[i].mv_size);
                std::memcpy(p + upper + kNodeHeader, dups[i].mv_data, dups[i].mv_size);
            }
            put_at(p, 14, static_cast<std::uint16_t>(upper));
        }
        tree.add(key, p, size, size, kDupData);
        tree.record().entries += n - 1;
    }

    PageFile& file_;
    unsigned flags_;
    std::vector<char> buf_;
};

int write_table(MDB_txn* read, const PackedTable& t, PageFile& file, DbRecord& out) {
    MDB_cursor* cur = nullptr;
    if (int rc = mdb_cursor_open(read, t.dbi, &cur); rc != MDB_SUCCESS) return rc;
    Tree tree(file);
    const bool dup = (t.flags & MDB_DUPSORT) != 0;
    DupWriter dups_of(file, t.flags);
    std::vector<MDB_val> dups;
    MDB_val key{}, value{};
    int rc = mdb_cursor_get(cur, &key, &value, MDB_FIRST);
    while (rc == MDB_SUCCESS) {
        if (!dup) {
            add_entry(file, tree, key, value);
            rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT);
            continue;
        }
        const MDB_val first = key;
        dups.assign(1, value);
        while ((rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT_DUP)) == MDB_SUCCESS) dups.push_back(value);
        if (rc != MDB_NOTFOUND) break;
        dups_of.add(tree, first, dups);
        rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT_NODUP);
    }
    mdb_cursor_close(cur);
    if (rc != MDB_NOTFOUND) return rc;
    if (int err = tree.finish()) return err;
    out = tree.record();
    out.flags = static_cast<std::uint16_t>(t.flags);
    return MDB_SUCCESS;
}

int write_main(MDB_txn* read, MDB_dbi main, const PackedTable* tables, std::size_t count, PageFile& file,
               Tree& tree) {
    MDB_cursor* cur = nullptr;
    if (int rc = mdb_cursor_open(read, main, &cur); rc != MDB_SUCCESS) return rc;
    std::size_t next = 0;
    MDB_val key{}, value{};
    int rc = mdb_cursor_get(cur, &key, &value, MDB_FIRST);
    for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT)) {
        const bool is_table = next < count && tables[next].name.mv_size == key.mv_size &&
                              std::memcmp(tables[next].name.mv_data, key.mv_data, key.mv_size) == 0;
        if (!is_table) {
            add_entry(file, tree, key, value);
            continue;
        }
        DbRecord r;
        if (rc = write_table(read, tables[next], file, r); rc != MDB_SUCCESS) break;
        ++next;
        char rec[kDbRecord];
        r.store(rec);
        tree.add(key, rec, sizeof rec, sizeof rec, kSubData);
    }
    mdb_cursor_close(cur);
    if (rc == MDB_NOTFOUND) rc = next == count ? MDB_SUCCESS : MDB_CORRUPTED;
    return rc;
}

// Both meta pages as LMDB wrote them, but for the main table's record, the
// last page and a first transaction.
int write_meta(PageFile& file, int fd, const DbRecord& main) {
    std::vector<char> meta(file.psize());
    const ssize_t got = ::pread(fd, meta.data(), meta.size(), 0);
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) != meta.size()) return MDB_INVALID;
    main.store(meta.data() + kMetaDbs + kMainDbi * kDbRecord);
    put_at(meta.data(), kMetaLastPage, file.next() - 1);
    put_at(meta.data(), kMetaTxn, std::uint64_t{1});
    for (Pgno pgno : {Pgno{0}, Pgno{1}}) {
        put_at(meta.data(), 0, pgno);
        if (int err = file.write_all(meta.data(), meta.size(), pgno * file.psize())) return err;
    }
    return MDB_SUCCESS;
}

}  // namespace

bool packed_pages_supported() {
    int major = 0, minor = 0;
    mdb_version(&major, &minor, nullptr);
    return major == 0 && minor == 9 && sizeof(std::size_t) == 8;
}

bool packed_pages_fit(unsigned table_flags) {
    return (table_flags & (MDB_DUPSORT | MDB_DUPFIXED)) != MDB_DUPFIXED;
}

int write_packed_pages(MDB_txn* read, MDB_dbi main, unsigned main_flags, const PackedTable* tables,
                       std::size_t table_count, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = 0;
    // An allocation or a thread that fails throws; the file is closed first.
    try {
        std::vector<char> head(kMetaDbs + kDbRecord);
        rc = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) ? 0 : MDB_INVALID;
        // The page size LMDB gave the new file, in the free table's record.
        const std::size_t psize = rc == 0 ? get_at<std::uint32_t>(head.data(), kMetaDbs) : 0;
        if (rc == 0 && (psize < 512 || psize > 65536)) rc = MDB_INVALID;
        if (rc == 0) {
            PageFile file(fd, psize);
            Tree tree(file);
            rc = write_main(read, main, tables, table_count, file, tree);
            if (rc == MDB_SUCCESS) rc = tree.finish();
            // Waits for the last chunk also when the copy failed before it.
            const int written = file.finish();
            if (rc == MDB_SUCCESS) rc = written;
            tree.record().flags = static_cast<std::uint16_t>(main_flags);
            if (rc == MDB_SUCCESS) rc = write_meta(file, fd, tree.record());
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && rc == MDB_SUCCESS) rc = errno;
    return rc;
}

}  // namespace veltor::lmdb
