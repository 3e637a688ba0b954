// Record batches of the Arrow C data interface, built from claims and entity
// records without a Python object in between. The columns are those of the
// flat column set (veltor_quarn.io.columns.FLAT_COLUMNS) and hold what the
// claim dicts hold there: text as UTF-8 (ill-formed stored bytes replaced as
// the dicts' "replace" decoding does), the JSON columns as orjson writes the
// dict values, null where the dict column is None. Nothing here needs the
// interpreter lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nanoarrow/nanoarrow.h>

#include "core/error.h"
#include "core/types.h"

namespace veltor::py::arrow {

enum class ColumnType { Text, F64, I64, I32, Status };

struct ColumnSpec {
    const char* name;
    ColumnType type;
};

// The flat column set, in order.
std::span<const ColumnSpec> flat_columns();
// One row per entity record.
std::span<const ColumnSpec> entity_columns();
// One row per member of an alias group.
std::span<const ColumnSpec> alias_columns();

// A struct schema of `columns`, every field nullable; the status column is
// dictionary-encoded (int8 indices into the seven status names).
Status make_schema(std::span<const ColumnSpec> columns, ArrowSchema* out);

// One column being filled. Its buffers are handed to the batch at the end.
class Column {
public:
    explicit Column(ColumnType type);
    ~Column();
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(Column&& other) noexcept;
    Column& operator=(Column&&) = delete;

    // Stored text, made valid UTF-8.
    void text(std::string_view s);
    // Text known to be valid UTF-8 already (written by a JSON writer here).
    void utf8(std::string_view s);
    void null();
    void f64(double v);
    void i64(std::int64_t v);
    void i32(std::int32_t v);
    void status(ClaimStatus s);

    std::int64_t length() const { return length_; }
    // The text of this batch no longer fits 32-bit offsets.
    bool overflowed() const { return overflowed_; }
    // Moves the buffers into `child` (made from this column's schema).
    Status move_into(ArrowArray* child);

private:
    void begin_text(std::size_t bytes);
    void end_text();
    void mark_valid();

    ColumnType type_;
    ArrowBuffer values_;  // fixed-width values, or the offsets of text
    ArrowBuffer data_;    // the bytes of text
    ArrowBitmap validity_;
    bool has_validity_ = false;
    bool overflowed_ = false;
    std::int64_t length_ = 0;
    std::int64_t nulls_ = 0;
};

// The columns of one batch under construction.
class BatchBuilder {
public:
    explicit BatchBuilder(std::span<const ColumnSpec> columns);

    Column& operator[](std::size_t i) { return columns_[i]; }
    std::int64_t rows() const { return columns_.empty() ? 0 : columns_.front().length(); }

    // The flat columns of `c` from column `first` on. Fails only when the
    // payload cannot be written as JSON (the dict conversion's error).
    Status append_claim(std::size_t first, const Claim& c);
    // A row of entity_columns().
    void append_entity(const EntitySummary& e, std::string_view alias_root);

    // The batch as a struct array of `schema`; the builder is spent.
    Status finish(const ArrowSchema& schema, ArrowArray* out);

private:
    std::vector<Column> columns_;
    std::string scratch_;
};

}  // namespace veltor::py::arrow
