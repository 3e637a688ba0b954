/*
 * Serializes the store's records through the codec Writer and Reader. Claims are a format byte
 * followed by a zstd frame of the codec's encoding; claim summaries, entities, the alias
 * union-find and the metadata store are stored uncompressed. The decoders unwrap each step with
 * VQ_TRY and return the first failing step's error. Compression and decompression use one zstd
 * context per thread and per-thread scratch strings, which are released once they grow past 1 MiB.
 * Claims in any of three layouts, compressed or not, decode through one fallback chain.
 */
#include "store/lmdb/format.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

// For ZSTD_c_literalCompressionMode; the shared library accepts it as a plain parameter.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "core/codec.h"

namespace veltor::lmdb {

using codec::Reader;
using codec::Writer;

namespace {

// Declares var##_r holding the Result, returns its error from the enclosing function on failure,
// then moves the value into var. Each use therefore needs a name not yet used in that scope.
#define VQ_TRY(var, expr)                       \
    auto var##_r = (expr);                      \
    if (!var##_r) return fail(var##_r.error()); \
    auto var = std::move(*var##_r)

// ---- hash-map blobs ----

void write_text_map(Writer& w, const std::unordered_map<std::string, std::string>& m) {
    // The count comes first so the reader knows how many entries follow. Entries are written in
    // the map's own iteration order, so two equal maps may encode to different bytes.
    w.u64(m.size());
    for (const auto& [k, v] : m) {
        w.text(k);
        w.text(v);
    }
}

Result<std::unordered_map<std::string, std::string>> read_text_map(Reader& r) {
    VQ_TRY(n, r.count(16));
    std::unordered_map<std::string, std::string> m;
    m.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        VQ_TRY(k, r.text());
        VQ_TRY(v, r.text());
        // insert_or_assign keeps the last value of a key that appears twice in the input, so a
        // duplicate does not fail the decode.
        m.insert_or_assign(std::move(k), std::move(v));
    }
    return m;
}

void write_vocabulary(Writer& w, const Vocabulary& v) {
    w.text_list(v.entity_types);
    w.text_list(v.predicate_types);
    w.text_list(v.source_types);
}

// Reads the three lists in the same fixed order write_vocabulary writes them; the two must change
// together.
Result<Vocabulary> read_vocabulary(Reader& r) {
    VQ_TRY(entity_types, r.text_list());
    VQ_TRY(predicate_types, r.text_list());
    VQ_TRY(source_types, r.text_list());
    return Vocabulary{std::move(entity_types), std::move(predicate_types), std::move(source_types)};
}

// ---- zstd ----

// Stored claims are a few hundred bytes; anything that claims to expand past
// this is corrupt or hostile, and must not drive an allocation.
constexpr std::size_t kMaxClaimBytes = std::size_t{64} << 20;
constexpr int kMaxWindowLog = 26;  // 64 MiB, matching the cap above
constexpr int kCompressionLevel = 3;

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Level 3 with the literals stored raw. A claim is a few hundred bytes, and on
// frames that small the Huffman literal table dominates both directions:
// measured on the Gene Ontology claims, raw literals make frames about 5%
// larger but decompress in 0.5 us instead of 3.4 us and compress in 3.9 us
// instead of 11 us. The frames stay ordinary zstd frames, so records written
// either way read back alike. If a library refuses the parameter, plain
// level-3 frames are written instead.
ZSTD_CCtx* thread_cctx() {
    // The lambda runs once per thread, and the deleter frees the context at thread exit. A null
    // from ZSTD_createCCtx is stored too, so every later call on that thread reports the
    // allocation failure.
    thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx([] {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        if (c) {
            ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kCompressionLevel);
            ZSTD_CCtx_setParameter(c, ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
        }
        return c;
    }());
    return ctx.get();
}

ZSTD_DCtx* thread_dctx() {
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx([] {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        // With this limit, frames whose window needs more than 2^26 bytes are rejected, so a
        // crafted header cannot make the context allocate a larger window.
        if (d) ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog);
        return d;
    }());
    return ctx.get();
}

VeltorError zstd_error(std::string_view cause) {
    // Every decompression failure is tagged Corruption, so callers treat a bad frame as a damaged
    // record, not as an I/O failure.
    return VeltorError::labelled("zstd decompress", cause).with_failure(FailureKind::Corruption);
}
VeltorError zstd_error(std::size_t code) { return zstd_error(ZSTD_getErrorName(code)); }

// Frames written without a content size: grow the output chunk by chunk, never past the cap.
Status decompress_streaming(ZSTD_DCtx* dctx, std::string_view frame, std::string& out) {
    // Discards any partial frame that an earlier failed call left in this thread's shared context,
    // while keeping its parameters such as windowLogMax.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    const std::size_t chunk = ZSTD_DStreamOutSize();
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    std::size_t produced = 0;
    std::size_t hint = 1;  // nonzero until a frame ends exactly at the end of the input
    out.clear();
    // The loop ends only once all input is consumed and the last ZSTD_decompressStream returned 0,
    // meaning a frame finished exactly at the end of the input.
    while (!(in.pos == in.size && hint == 0)) {
        if (produced == out.size()) {
            if (out.size() >= kMaxClaimBytes) return fail(zstd_error("decompressed size exceeds the 64 MiB limit"));
            // The output grows one chunk at a time and is clamped to the cap; when it is full at
            // the cap, the next turn fails instead. With a 131072-byte chunk, the 512th growth
            // reaches exactly 64 MiB.
            out.resize(std::min(kMaxClaimBytes, out.size() + chunk));
        }
        ZSTD_outBuffer ob{out.data(), out.size(), produced};
        hint = ZSTD_decompressStream(dctx, &ob, &in);
        // ob is rebuilt each turn because resize may move out's buffer, so the write position is
        // carried across turns in produced.
        produced = ob.pos;
        if (ZSTD_isError(hint)) return fail(zstd_error(hint));
        // All input consumed, room left in the output, yet the frame is not finished: truncated.
        if (hint != 0 && in.pos == in.size && ob.pos < ob.size)
            return fail(zstd_error("truncated frame: input ends inside the frame"));
    }
    out.resize(produced);
    return {};
}

// Current layout first, then the two older ones; the last attempt's error is the one reported.
Result<Claim> decode_any_layout(std::string_view payload) {
    // A payload that parses under an earlier decoder is taken as that layout, and the later
    // decoders are never tried.
    if (auto c = codec::decode_claim(payload)) return c;
    if (auto c = codec::decode_legacy_prov_claim(payload)) return c;
    auto c = codec::decode_legacy_claim(payload);
    if (c) return c;
    // The label names the fallback, the message is the last decoder's, and the kind is forced to
    // Corruption.
    return fail(VeltorError::labelled("deserialize claim (legacy fallback)", c.error().message())
                    .with_failure(FailureKind::Corruption));
}

}  // namespace

Status decompress_frame(std::string_view frame, std::string& out) {
    ZSTD_DCtx* dctx = thread_dctx();
    if (!dctx) return fail(zstd_error("cannot allocate a decompression context"));
    // The header picks the path: an invalid header fails, an unknown size streams into a growing
    // buffer, and a known size decodes in one call into a buffer of exactly that size.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
        const std::size_t r = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
        // findFrameCompressedSize supplies zstd's specific reason when it finds one; otherwise a
        // generic header error is reported.
        return fail(ZSTD_isError(r) ? zstd_error(r) : zstd_error("invalid frame header"));
    }
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN) return decompress_streaming(dctx, frame, out);
    // Checked before the resize, so a header declaring 1 GiB fails without that memory being
    // allocated.
    if (declared > kMaxClaimBytes) return fail(zstd_error("declared content size exceeds the 64 MiB limit"));
    out.resize(static_cast<std::size_t>(declared));
    const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) return fail(zstd_error(n));
    out.resize(n);
    return {};
}

// Keeps only the fields a summary stores; predicate_type and source_type are left out, as in
// encode_summary.
ClaimSummary summary_of(const Claim& c) {
    return ClaimSummary{c.claim_id,     c.namespace_,         c.subject.id,           c.subject.entity_type,
                        c.object.id,    c.object.entity_type, c.predicate.id,         c.provenance.source_id,
                        c.confidence};
}

ClaimFields fields_of(const Claim& c) {
    return ClaimFields{.claim_id = c.claim_id,
                       .namespace_ = c.namespace_,
                       .subject_id = c.subject.id,
                       .subject_type = c.subject.entity_type,
                       .object_id = c.object.id,
                       .object_type = c.object.entity_type,
                       .predicate_id = c.predicate.id,
                       .predicate_type = c.predicate.predicate_type,
                       .source_type = c.provenance.source_type,
                       .source_id = c.provenance.source_id,
                       .confidence = c.confidence};
}

// This order is the summary's wire order, and decode_summary reads the same eight texts and the
// confidence back in sequence. predicate_type and source_type in ClaimFields are never written.
// Appends to out without clearing it.
void append_summary_fields(const ClaimFields& f, std::string& out) {
    Writer w(out);
    w.text(f.claim_id);
    w.text(f.namespace_);
    w.text(f.subject_id);
    w.text(f.subject_type);
    w.text(f.object_id);
    w.text(f.object_type);
    w.text(f.predicate_id);
    w.text(f.source_id);
    w.f64(f.confidence);
}

void append_summary_of(const Claim& c, std::string& out) { append_summary_fields(fields_of(c), out); }

std::string encode_summary(const ClaimSummary& s) {
    std::string out;
    // The estimate only sizes the buffer: 8 bytes of overhead for each of the nine fields plus the
    // text bytes. A wrong guess costs a reallocation, not a different encoding.
    out.reserve(8 * 9 + s.claim_id.size() + s.namespace_.size() + s.subject_id.size() + s.subject_type.size() +
                s.object_id.size() + s.object_type.size() + s.predicate_id.size() + s.source_id.size());
    append_summary_fields({.claim_id = s.claim_id,
                           .namespace_ = s.namespace_,
                           .subject_id = s.subject_id,
                           .subject_type = s.subject_type,
                           .object_id = s.object_id,
                           .object_type = s.object_type,
                           .predicate_id = s.predicate_id,
                           .predicate_type = {},  // not part of a summary
                           .source_type = {},
                           .source_id = s.source_id,
                           .confidence = s.confidence},
                          out);
    return out;
}

Result<ClaimSummary> decode_summary(std::string_view bytes) {
    Reader r(bytes);
    VQ_TRY(claim_id, r.text());
    VQ_TRY(ns, r.text());
    VQ_TRY(subject_id, r.text());
    VQ_TRY(subject_type, r.text());
    VQ_TRY(object_id, r.text());
    VQ_TRY(object_type, r.text());
    VQ_TRY(predicate_id, r.text());
    VQ_TRY(source_id, r.text());
    VQ_TRY(confidence, r.f64());
    return ClaimSummary{std::move(claim_id),  std::move(ns),           std::move(subject_id),
                        std::move(subject_type), std::move(object_id), std::move(object_type),
                        std::move(predicate_id), std::move(source_id), confidence};
}

std::string encode_entity(const EntityData& e) {
    std::string out;
    Writer w(out);
    w.text(e.id);
    w.text(e.entity_type);
    w.text(e.display_name);
    w.string_map(e.external_ids);
    w.i64(e.created_at);
    return out;
}

Result<EntityData> decode_entity(std::string_view bytes) {
    Reader r(bytes);
    VQ_TRY(id, r.text());
    VQ_TRY(type, r.text());
    VQ_TRY(name, r.text());
    VQ_TRY(ext, r.string_map());
    VQ_TRY(created_at, r.i64());
    return EntityData{std::move(id), std::move(type), std::move(name), std::move(ext), created_at};
}

std::string encode_aliases(const UnionFind& uf) {
    std::string out;
    Writer w(out);
    // parent, rank and groups are each written as a count followed by their entries, in that
    // order, and decode_aliases reads them back the same way.
    write_text_map(w, uf.parent);
    w.u64(uf.rank.size());
    for (const auto& [k, v] : uf.rank) {
        w.text(k);
        w.u64(v);
    }
    w.u64(uf.groups.size());
    for (const auto& [root, members] : uf.groups) {
        w.text(root);
        w.u64(members.size());
        // Each group's members follow its member count; an empty group writes a count of 0.
        for (const auto& m : members) w.text(m);
    }
    return out;
}

Result<UnionFind> decode_aliases(std::string_view bytes) {
    Reader r(bytes);
    UnionFind uf;
    VQ_TRY(parent, read_text_map(r));
    uf.parent = std::move(parent);
    VQ_TRY(rank_count, r.count(16));
    uf.rank.reserve(static_cast<std::size_t>(rank_count));
    for (std::uint64_t i = 0; i < rank_count; ++i) {
        VQ_TRY(k, r.text());
        VQ_TRY(v, r.u64());
        uf.rank.insert_or_assign(std::move(k), v);
    }
    VQ_TRY(group_count, r.count(16));
    uf.groups.reserve(static_cast<std::size_t>(group_count));
    for (std::uint64_t i = 0; i < group_count; ++i) {
        VQ_TRY(root, r.text());
        VQ_TRY(member_count, r.count(8));
        StringSet members;
        members.reserve(static_cast<std::size_t>(member_count));
        for (std::uint64_t j = 0; j < member_count; ++j) {
            VQ_TRY(m, r.text());
            members.insert(std::move(m));
        }
        // A root listed twice replaces its earlier member set rather than merging with it.
        uf.groups.insert_or_assign(std::move(root), std::move(members));
    }
    return uf;
}

std::string encode_metadata(const MetadataStore& m) {
    std::string out;
    Writer w(out);
    w.u64(m.vocabularies.size());
    for (const auto& [ns, vocab] : m.vocabularies) {
        w.text(ns);
        write_vocabulary(w, vocab);
    }
    write_text_map(w, m.predicate_constraints_text);
    write_text_map(w, m.payload_schemas_text);
    return out;
}

Result<MetadataStore> decode_metadata(std::string_view bytes) {
    Reader r(bytes);
    MetadataStore m;
    VQ_TRY(vocab_count, r.count(8 + 24));
    m.vocabularies.reserve(static_cast<std::size_t>(vocab_count));
    for (std::uint64_t i = 0; i < vocab_count; ++i) {
        VQ_TRY(ns, r.text());
        VQ_TRY(vocab, read_vocabulary(r));
        m.vocabularies.insert_or_assign(std::move(ns), std::move(vocab));
    }
    VQ_TRY(constraints, read_text_map(r));
    VQ_TRY(schemas, read_text_map(r));
    // Assigned only after both maps decode; on any earlier failure, the partly filled m is dropped
    // and only the error is returned.
    m.predicate_constraints_text = std::move(constraints);
    m.payload_schemas_text = std::move(schemas);
    return m;
}

Result<std::string> compress_claim(const Claim& claim) {
    // Reused per thread: claim writes are the hot path and both buffers and
    // the context would otherwise be set up on every insert.
    thread_local std::string encoded;
    // Cleared, not freed, so the buffer's capacity carries over between claims on this thread.
    encoded.clear();
    try {
        codec::encode_claim(claim, encoded);
    } catch (const std::exception& e) {
        // Exceptions from encode_claim are turned into an error result, so callers only need to
        // check the Result.
        return fail(VeltorError::labelled("serialize claim", e.what()));
    }
    ZSTD_CCtx* cctx = thread_cctx();
    if (!cctx) return fail(VeltorError::labelled("zstd compress", "cannot allocate a compression context"));

    // One byte for the format tag plus ZSTD_compressBound, the worst-case frame size, so the frame
    // always fits the buffer.
    std::string out(1 + ZSTD_compressBound(encoded.size()), '\0');
    // 0x01 marks a zstd frame; decompress_claim and decompress_claim_into route on this byte.
    out[0] = '\x01';
    const std::size_t n = ZSTD_compress2(cctx, out.data() + 1, out.size() - 1, encoded.data(), encoded.size());
    if (ZSTD_isError(n)) return fail(VeltorError::labelled("zstd compress", ZSTD_getErrorName(n)));
    out.resize(1 + n);
    // A buffer that grew past 1 MiB for an unusually large claim is released by swapping with an
    // empty string, so one big claim does not keep that memory on the thread.
    if (encoded.capacity() > (std::size_t{1} << 20)) std::string().swap(encoded);
    return out;
}

Result<Claim> decompress_claim(std::string_view value) {
    if (value.empty())
        return fail(VeltorError::labelled("decompress", "empty claim data").with_failure(FailureKind::Corruption));
    const auto format = static_cast<unsigned char>(value[0]);
    // 0x00 marks an encoding stored uncompressed after the tag byte.
    if (format == 0x00) return decode_any_layout(value.substr(1));
    // Records written before the format byte start with the low byte of the claim id's length.
    if (format != 0x01) return decode_any_layout(value);

    thread_local std::string plain;
    auto st = decompress_frame(value.substr(1), plain);
    // The result is built before the shrink below, because plain holds the payload being decoded.
    auto result = st ? decode_any_layout(plain) : Result<Claim>(fail(st.error()));
    if (plain.capacity() > (std::size_t{1} << 20)) std::string().swap(plain);
    return result;
}

Status decompress_claim_into(std::string_view value, Claim& out) {
    // Current-layout frames, nearly every record, decode into out's buffers;
    // anything else takes the general path.
    if (!value.empty() && static_cast<unsigned char>(value[0]) == 0x01) {
        thread_local std::string plain;
        // If either step fails, the general path below decodes the value again and replaces out as
        // a whole, so a frame holding an older layout still decodes.
        const bool ok = decompress_frame(value.substr(1), plain) && codec::decode_claim_into(plain, out);
        if (plain.capacity() > (std::size_t{1} << 20)) std::string().swap(plain);
        if (ok) return {};
    }
    auto c = decompress_claim(value);
    if (!c) return fail(std::move(c.error()));
    out = std::move(*c);
    return {};
}

#undef VQ_TRY

}  // namespace veltor::lmdb
