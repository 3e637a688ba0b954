/*
 * Builds Arrow record batches through nanoarrow from claims and entity summaries, with no Python
 * object in between. A BatchBuilder holds one Column per ColumnSpec. append_claim or append_entity
 * pushes one row across those columns, and each Column grows its own value or offset buffer, text
 * buffer and, once a null appears, its validity bitmap. The order of calls is: make_schema over a
 * column span, append rows to a builder made from the same span, then finish once. finish checks
 * for offset overflow, builds the struct array from the schema and moves every column's buffers
 * into its child. Allocation failures while appending throw std::bad_alloc, while nanoarrow
 * failures come back as validation errors.
 */
#include "python/arrow_batch.h"

#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/claim_json.h"
#include "core/codec.h"
#include "core/json.h"
#include "python/pyref.h"

namespace veltor::py::arrow {

namespace {

// The order is an index contract: append_claim writes col[0] through col[21] by position, so a
// reordered entry must be matched there.
constexpr ColumnSpec kFlat[] = {
    {"claim_id", ColumnType::Text},
    {"content_id", ColumnType::Text},
    {"subject_id", ColumnType::Text},
    {"subject_type", ColumnType::Text},
    {"subject_name", ColumnType::Text},
    {"predicate_id", ColumnType::Text},
    {"predicate_type", ColumnType::Text},
    {"object_id", ColumnType::Text},
    {"object_type", ColumnType::Text},
    {"object_name", ColumnType::Text},
    {"confidence", ColumnType::F64},
    {"source_type", ColumnType::Text},
    {"source_id", ColumnType::Text},
    {"timestamp", ColumnType::I64},
    {"status", ColumnType::Status},
    {"namespace", ColumnType::Text},
    {"expires_at", ColumnType::I64},
    {"subject_external_ids", ColumnType::Text},
    {"object_external_ids", ColumnType::Text},
    {"provenance_extra", ColumnType::Text},
    {"payload_schema", ColumnType::Text},
    {"payload_data", ColumnType::Text},
};

// Positions 0 to 5 are the ones append_entity writes through columns_[0..5].
constexpr ColumnSpec kEntity[] = {
    {"id", ColumnType::Text},          {"entity_type", ColumnType::Text}, {"name", ColumnType::Text},
    {"external_ids", ColumnType::Text}, {"claim_count", ColumnType::I64}, {"alias_root", ColumnType::Text},
};

constexpr ColumnSpec kAlias[] = {{"entity_id", ColumnType::Text}, {"alias_root", ColumnType::Text}};

// Text offsets are int32, so one column's text bytes may total at most INT32_MAX (2,147,483,647).
constexpr std::int64_t kMaxOffset = INT32_MAX;

// The message reads "arrow <what> failed (<code>)", followed by nanoarrow's own message only when
// an error struct is given and its text is non-empty.
Status arrow_failure(const char* what, ArrowErrorCode code, const ArrowError* error = nullptr) {
    std::string message = std::string("arrow ") + what + " failed (" + std::to_string(code) + ")";
    if (error != nullptr && error->message[0] != '\0') message += std::string(": ") + error->message;
    return fail(VeltorError::validation(std::move(message)));
}

// The macro returns from the enclosing function, so it only works in functions returning Status,
// and the message carries only the code.
#define VELTOR_ARROW_OK(what, expr)                                           \
    do {                                                                      \
        const ArrowErrorCode code_ = (expr);                                  \
        if (code_ != NANOARROW_OK) return arrow_failure(what, code_, nullptr); \
    } while (0)

// Room for n more bytes; the allocator failing is what std::bad_alloc reports.
inline void reserve(ArrowBuffer* b, std::int64_t n) {
    // nanoarrow is asked only when the write would pass the current capacity. Throwing instead of
    // returning a code keeps every append method free of error returns.
    if (b->size_bytes + n > b->capacity_bytes && ArrowBufferReserve(b, n) != NANOARROW_OK) throw std::bad_alloc();
}

inline void put(ArrowBuffer* b, const void* p, std::size_t n) {
    reserve(b, static_cast<std::int64_t>(n));
    // An empty string_view may carry a null pointer, and memcpy with a null pointer is undefined
    // even for zero bytes.
    if (n != 0) std::memcpy(b->data + b->size_bytes, p, n);
    b->size_bytes += static_cast<std::int64_t>(n);
}

template <class T>
inline void put_value(ArrowBuffer* b, T v) {
    put(b, &v, sizeof v);
}

// Valid UTF-8 of `s`: each maximal ill-formed subsequence becomes U+FFFD.
void put_replacing(ArrowBuffer* b, std::string_view s) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && in[run] < 0x80) ++run;
        put(b, in + i, run - i);
        i = run;
        if (i == n) break;
        const codec::Utf8Sequence seq = codec::utf8_sequence(in + i, n - i);
        if (seq.valid) {
            put(b, in + i, seq.length);
        } else {
            put(b, kReplacement.data(), kReplacement.size());
        }
        i += seq.length;
    }
}

// This performs the same walk as put_replacing but writes nothing. It lets Column::text copy
// well-formed input in one put.
bool is_valid_utf8(std::string_view s) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (in[i] < 0x80) {
            ++i;
            continue;
        }
        const codec::Utf8Sequence seq = codec::utf8_sequence(in + i, n - i);
        if (!seq.valid) return false;
        i += seq.length;
    }
    return true;
}

// JSON object of a text map as orjson writes the dict: keys in the map's order.
void text_map_json(std::string& out, const StringMap& map) {
    // The target is cleared first, so a reused scratch string carries nothing from the previous
    // row.
    out.clear();
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_json_string(out, v);
    }
    out.push_back('}');
}

// The first member written opens the object, so braces appear only when something is set. The
// shared `first` flag decides between "{" and ",".
void optional_member(std::string& out, bool& first, std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    out += first ? "{\"" : ",\"";
    first = false;
    out += key;
    out += "\":";
    append_json_string(out, *v);
}

// The provenance fields beyond source type and id that are set, as the
// JSON object of the flat column; false when none is.
bool provenance_extra_json(std::string& out, const Provenance& p) {
    // The member order is fixed: method, chain, model_version, organization, project, agent_id,
    // source_version, labels. Example: with only project "p" set, out is {"project":"p"}.
    out.clear();
    bool first = true;
    optional_member(out, first, "method", p.method);
    if (!p.chain.empty()) {
        out += first ? "{\"chain\":[" : ",\"chain\":[";
        first = false;
        for (std::size_t i = 0; i < p.chain.size(); ++i) {
            if (i) out.push_back(',');
            append_json_string(out, p.chain[i]);
        }
        out.push_back(']');
    }
    optional_member(out, first, "model_version", p.model_version);
    optional_member(out, first, "organization", p.organization);
    optional_member(out, first, "project", p.project);
    optional_member(out, first, "agent_id", p.agent_id);
    optional_member(out, first, "source_version", p.source_version);
    if (!p.labels.empty()) {
        // The labels are built in a separate string because text_map_json clears its target, which
        // is `out` here.
        std::string labels;
        text_map_json(labels, p.labels);
        out += first ? "{\"labels\":" : ",\"labels\":";
        first = false;
        out += labels;
    }
    // `first` still set means no member was written, and `out` stays empty for the caller's null.
    if (first) return false;
    out.push_back('}');
    return true;
}

}  // namespace

// Each span views a static array and stays valid for the program's lifetime.
std::span<const ColumnSpec> flat_columns() { return kFlat; }
std::span<const ColumnSpec> entity_columns() { return kEntity; }
std::span<const ColumnSpec> alias_columns() { return kAlias; }

// On a failure after the first init, `out` is released before returning, so the caller never holds
// a half-built schema. The first init's own failure leaves nothing to release.
Status make_schema(std::span<const ColumnSpec> columns, ArrowSchema* out) {
    VELTOR_ARROW_OK("schema", ArrowSchemaInitFromType(out, NANOARROW_TYPE_STRUCT));
    auto fail_released = [out](Status s) {
        out->release(out);
        return s;
    };
    if (ArrowSchemaAllocateChildren(out, static_cast<std::int64_t>(columns.size())) != NANOARROW_OK)
        return fail_released(arrow_failure("schema", ENOMEM));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ArrowSchema* child = out->children[i];
        ArrowType type = NANOARROW_TYPE_STRING;
        switch (columns[i].type) {
            case ColumnType::Text: type = NANOARROW_TYPE_STRING; break;
            case ColumnType::F64: type = NANOARROW_TYPE_DOUBLE; break;
            case ColumnType::I64: type = NANOARROW_TYPE_INT64; break;
            case ColumnType::I32: type = NANOARROW_TYPE_INT32; break;
            case ColumnType::Status: type = NANOARROW_TYPE_INT8; break;
        }
        int rc = ArrowSchemaInitFromType(child, type);
        if (rc == NANOARROW_OK) rc = ArrowSchemaSetName(child, columns[i].name);
        // The status child holds int8 indices into a string dictionary; move_into fills the
        // dictionary's values.
        if (rc == NANOARROW_OK && columns[i].type == ColumnType::Status) {
            rc = ArrowSchemaAllocateDictionary(child);
            if (rc == NANOARROW_OK) rc = ArrowSchemaInitFromType(child->dictionary, NANOARROW_TYPE_STRING);
        }
        if (rc != NANOARROW_OK) return fail_released(arrow_failure("schema", rc));
    }
    return {};
}

Column::Column(ColumnType type) : type_(type) {
    ArrowBufferInit(&values_);
    ArrowBufferInit(&data_);
    ArrowBitmapInit(&validity_);
    // Text needs n+1 offsets for n rows, so the leading 0 is written here. Each text row then
    // appends the end of its bytes.
    if (type_ == ColumnType::Text) put_value<std::int32_t>(&values_, 0);
}

// After move_into the buffers are re-initialised, so these resets free only what was never handed
// over.
Column::~Column() {
    ArrowBufferReset(&values_);
    ArrowBufferReset(&data_);
    ArrowBitmapReset(&validity_);
}

// Ownership moves by copying the buffer structs and re-initialising the source's. Without that,
// both destructors would free the same memory when the vector relocates Columns.
Column::Column(Column&& other) noexcept
    : type_(other.type_),
      values_(other.values_),
      data_(other.data_),
      validity_(other.validity_),
      has_validity_(other.has_validity_),
      overflowed_(other.overflowed_),
      length_(other.length_),
      nulls_(other.nulls_) {
    ArrowBufferInit(&other.values_);
    ArrowBufferInit(&other.data_);
    ArrowBitmapInit(&other.validity_);
    other.length_ = other.nulls_ = 0;
}

void Column::mark_valid() {
    // Until the first null there is no bitmap at all and every row is implicitly valid.
    if (has_validity_ && ArrowBitmapAppend(&validity_, 1, 1) != NANOARROW_OK) throw std::bad_alloc();
}

void Column::begin_text(std::size_t bytes) {
    // Once set, overflowed_ stays set. Later text rows skip their bytes but still write an offset,
    // so length_ stays in step with the other columns.
    if (data_.size_bytes + static_cast<std::int64_t>(bytes) > kMaxOffset) overflowed_ = true;
}

void Column::end_text() {
    // Past the 32-bit offsets the batch is refused at the end; the offsets
    // written meanwhile are never read.
    put_value(&values_, static_cast<std::int32_t>(overflowed_ ? 0 : data_.size_bytes));
    mark_valid();
    ++length_;
}

void Column::text(std::string_view s) {
    begin_text(s.size());
    if (!overflowed_) {
        // Well-formed text goes through a single copy; only ill-formed text is rewritten.
        if (is_ascii(s) || is_valid_utf8(s)) {
            put(&data_, s.data(), s.size());
        } else {
            put_replacing(&data_, s);
            // Replacement can turn one bad byte into three, so text that passed begin_text's size
            // check may still pass the limit once rewritten.
            if (data_.size_bytes > kMaxOffset) overflowed_ = true;
        }
    }
    end_text();
}

// Nothing is validated here; the caller vouches that the bytes are already UTF-8.
void Column::utf8(std::string_view s) {
    begin_text(s.size());
    if (!overflowed_) put(&data_, s.data(), s.size());
    end_text();
}

void Column::null() {
    // The first null backfills a set bit for every earlier row. Example: three valid rows then a
    // null give bits 1,1,1,0.
    if (!has_validity_) {
        if (ArrowBitmapReserve(&validity_, length_ + 1) != NANOARROW_OK ||
            ArrowBitmapAppend(&validity_, 1, length_) != NANOARROW_OK)
            throw std::bad_alloc();
        has_validity_ = true;
    }
    if (ArrowBitmapAppend(&validity_, 0, 1) != NANOARROW_OK) throw std::bad_alloc();
    // A null still takes one value slot so the buffers keep one entry per row. For text, repeating
    // the current offset gives an empty span.
    switch (type_) {
        case ColumnType::Text: put_value(&values_, static_cast<std::int32_t>(overflowed_ ? 0 : data_.size_bytes)); break;
        case ColumnType::F64: put_value(&values_, 0.0); break;
        case ColumnType::I64: put_value<std::int64_t>(&values_, 0); break;
        case ColumnType::I32: put_value<std::int32_t>(&values_, 0); break;
        case ColumnType::Status: put_value<std::int8_t>(&values_, 0); break;
    }
    ++length_;
    ++nulls_;
}

void Column::f64(double v) {
    put_value(&values_, v);
    mark_valid();
    ++length_;
}

void Column::i64(std::int64_t v) {
    put_value(&values_, v);
    mark_valid();
    ++length_;
}

void Column::i32(std::int32_t v) {
    put_value(&values_, v);
    mark_valid();
    ++length_;
}

void Column::status(ClaimStatus s) {
    const auto index = static_cast<std::uint32_t>(s);
    // A stored status beyond the seven would index past the dictionary.
    if (index >= kClaimStatusCount) return null();
    put_value(&values_, static_cast<std::int8_t>(index));
    mark_valid();
    ++length_;
}

// The child must come from make_schema for the same ColumnType, since buffers are set by slot: 1
// holds values or offsets, 2 holds text bytes. A validity bitmap is attached only if a null
// occurred.
Status Column::move_into(ArrowArray* child) {
    if (has_validity_) {
        ArrowArraySetValidityBitmap(child, &validity_);
        ArrowBitmapInit(&validity_);
    }
    VELTOR_ARROW_OK("buffer", ArrowArraySetBuffer(child, 1, &values_));
    ArrowBufferInit(&values_);
    if (type_ == ColumnType::Text) {
        VELTOR_ARROW_OK("buffer", ArrowArraySetBuffer(child, 2, &data_));
        ArrowBufferInit(&data_);
    }
    if (type_ == ColumnType::Status) {
        ArrowArray* dict = child->dictionary;
        VELTOR_ARROW_OK("dictionary", ArrowArrayStartAppending(dict));
        // The dictionary is rebuilt per batch in enum order, so index i in the values names
        // status_name(i).
        for (std::uint32_t i = 0; i < kClaimStatusCount; ++i) {
            const std::string_view name = status_name(static_cast<ClaimStatus>(i));
            VELTOR_ARROW_OK("dictionary",
                            ArrowArrayAppendString(dict, ArrowStringView{name.data(), static_cast<std::int64_t>(name.size())}));
        }
    }
    // The buffers were set by hand rather than appended through nanoarrow, so length and null
    // count are set directly.
    child->length = length_;
    child->null_count = nulls_;
    return {};
}

BatchBuilder::BatchBuilder(std::span<const ColumnSpec> columns) {
    // Reserving first means emplace_back never relocates the Columns while they are built.
    columns_.reserve(columns.size());
    for (const ColumnSpec& spec : columns) columns_.emplace_back(spec.type);
}

Status BatchBuilder::append_claim(std::size_t first, const Claim& c) {
    // Columns from `first` onward get this claim, so a caller can fill leading columns itself. For
    // example, a query id in column 0 goes with first = 1.
    Column* col = &columns_[first];
    const Provenance& p = c.provenance;
    col[0].text(c.claim_id);
    col[1].text(c.content_id);
    col[2].text(c.subject.id);
    col[3].text(c.subject.entity_type);
    col[4].text(c.subject.display_name);
    col[5].text(c.predicate.id);
    col[6].text(c.predicate.predicate_type);
    col[7].text(c.object.id);
    col[8].text(c.object.entity_type);
    col[9].text(c.object.display_name);
    col[10].f64(c.confidence);
    col[11].text(p.source_type);
    col[12].text(p.source_id);
    col[13].i64(c.timestamp);
    col[14].status(c.status);
    col[15].text(c.namespace_);
    col[16].i64(c.expires_at);
    // Pass 0 writes the subject's ids to column 17 and pass 1 the object's to column 18. An empty
    // map is null rather than "{}".
    for (int end = 0; end < 2; ++end) {
        const StringMap& ids = end == 0 ? c.subject.external_ids : c.object.external_ids;
        if (ids.empty()) {
            col[17 + end].null();
        } else {
            text_map_json(scratch_, ids);
            col[17 + end].utf8(scratch_);
        }
    }
    if (provenance_extra_json(scratch_, p)) {
        col[19].utf8(scratch_);
    } else {
        col[19].null();
    }
    if (!c.payload) {
        col[20].null();
        col[21].null();
        return {};
    }
    // json_to_string may throw; its message becomes a validation error.
    try {
        scratch_ = json_to_string(c.payload->data);
    } catch (const std::exception& e) {
        return fail(VeltorError::validation(std::string("payload serialization error: ") + e.what()));
    }
    col[20].text(c.payload->schema_ref);
    col[21].text(scratch_);
    return {};
}

// claim_count is widened to int64 to match the I64 column.
void BatchBuilder::append_entity(const EntitySummary& e, std::string_view alias_root) {
    columns_[0].text(e.id);
    columns_[1].text(e.entity_type);
    columns_[2].text(e.name);
    if (e.external_ids.empty()) {
        columns_[3].null();
    } else {
        text_map_json(scratch_, e.external_ids);
        columns_[3].utf8(scratch_);
    }
    columns_[4].i64(static_cast<std::int64_t>(e.claim_count));
    columns_[5].text(alias_root);
}

Status BatchBuilder::finish(const ArrowSchema& schema, ArrowArray* out) {
    // Overflow refuses the whole batch before any Arrow allocation is made.
    for (const Column& col : columns_) {
        if (col.overflowed())
            return fail(VeltorError::validation(
                "a batch holds more than 2 GiB of text in one column: ask for smaller batches (batch_size)"));
    }
    ArrowError error{};
    // The const_cast is there only to meet nanoarrow's non-const parameter.
    const ArrowErrorCode init = ArrowArrayInitFromSchema(out, const_cast<ArrowSchema*>(&schema), &error);
    if (init != NANOARROW_OK) return arrow_failure("array", init, &error);
    auto release = [out](Status s) {
        out->release(out);
        return s;
    };
    // Child i takes column i, so the schema must be made from the same span the builder was.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (auto moved = columns_[i].move_into(out->children[i]); !moved) return release(std::move(moved));
    }
    // The struct's length is the first column's row count. Its null count is 0 because the struct
    // itself has no validity bitmap.
    out->length = rows();
    out->null_count = 0;
    const ArrowErrorCode done = ArrowArrayFinishBuildingDefault(out, &error);
    // A failure after init releases `out`, so the caller is left with no partly owned array.
    if (done != NANOARROW_OK) return release(arrow_failure("batch", done, &error));
    return {};
}

}  // namespace veltor::py::arrow
