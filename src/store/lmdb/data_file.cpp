#include "store/lmdb/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

namespace veltor::lmdb {
namespace {

// LMDB's on-disk meta page (liblmdb 0.9, 64-bit build, native byte order):
// a 16-byte page header, then MDB_meta. Only the fields read here are named.
static_assert(sizeof(std::size_t) == 8, "meta page offsets below are those of 64-bit LMDB builds");
constexpr std::size_t kPageHeader = 16;
constexpr std::size_t kPageFlagsAt = 10;  // in the page header
constexpr std::uint16_t kMetaPageFlag = 0x08;
constexpr std::size_t kMagicAt = 0;        // uint32 mm_magic
constexpr std::size_t kVersionAt = 4;      // uint32 mm_version
constexpr std::size_t kPageSizeAt = 24;    // uint32 mm_dbs[FREE_DBI].md_pad holds the page size
constexpr std::size_t kLastPageAt = 120;   // size_t mm_last_pg
constexpr std::size_t kTxnIdAt = 128;      // size_t mm_txnid
constexpr std::size_t kMetaSize = 136;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;

struct Meta {
    std::uint32_t page_size = 0;
    std::uint64_t last_page = 0;
    std::uint64_t txn_id = 0;
};

template <class T>
T read_at(const unsigned char* p, std::size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The meta page at `offset`, when it reads whole and looks like one.
std::optional<Meta> read_meta(int fd, off_t offset) {
    unsigned char buf[kPageHeader + kMetaSize];
    if (::pread(fd, buf, sizeof buf, offset) != static_cast<ssize_t>(sizeof buf)) return std::nullopt;
    if (!(read_at<std::uint16_t>(buf, kPageFlagsAt) & kMetaPageFlag)) return std::nullopt;
    const unsigned char* m = buf + kPageHeader;
    if (read_at<std::uint32_t>(m, kMagicAt) != kMagic || read_at<std::uint32_t>(m, kVersionAt) != kDataVersion)
        return std::nullopt;
    Meta meta{read_at<std::uint32_t>(m, kPageSizeAt), read_at<std::uint64_t>(m, kLastPageAt),
              read_at<std::uint64_t>(m, kTxnIdAt)};
    const bool power_of_two = meta.page_size != 0 && (meta.page_size & (meta.page_size - 1)) == 0;
    if (!power_of_two || meta.page_size < 512 || meta.page_size > 65536) return std::nullopt;
    if (meta.last_page >= (std::uint64_t{1} << 48)) return std::nullopt;
    return meta;
}

}  // namespace

bool data_file_empty(const std::string& dir) {
    struct stat st {};
    return ::stat((std::filesystem::path(dir) / "data.mdb").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == 0;
}

VeltorError empty_data_file(const std::string& dir) {
    return VeltorError::provenance("database not found: " + dir +
                                   ": data.mdb is empty (its creation did not finish; opening the directory "
                                   "read-write creates the database afresh)")
        .with_failure(FailureKind::NotFound, ENOENT)
        .with_path(dir);
}

std::string data_file_problem(const std::string& dir) {
    const std::string file = (std::filesystem::path(dir) / "data.mdb").string();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // The meta pages first, the size after: a writer extends the file before
    // it writes the meta page that refers to the new pages, so a size taken
    // afterwards is never older than the meta page read.
    std::optional<Meta> first = read_meta(fd, 0);
    std::optional<Meta> second = read_meta(fd, first ? first->page_size : 4096);
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!sized || (!first && !second)) return {};

    // As LMDB does: the valid meta page with the newer transaction wins.
    const Meta& newest = !second || (first && first->txn_id >= second->txn_id) ? *first : *second;
    const std::uint64_t needed = (newest.last_page + 1) * newest.page_size;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= needed) return {};
    return "data.mdb is cut short: it holds " + std::to_string(size) + " bytes, but its last committed transaction "
           "needs " + std::to_string(needed) + " (an interrupted copy?)";
}

}  // namespace veltor::lmdb
