// Claims and hand-written older record layouts shared by the codec and format tests.
#pragma once

#include <string>

#include "core/codec.h"
#include "core/types.h"

namespace veltor::testing {

// Every field set, optional texts mixing absent and present-but-empty.
inline Claim full_claim() {
    Claim c;
    c.claim_id = "claim-001";
    c.content_id = "content-9";
    c.subject = EntityRef{"HGNC:1100", "gene", "BRCA1", {{"ensembl", "ENSG00000012048"}, {"uniprot", "P38398"}}};
    c.predicate = PredicateRef{"inhibits", "regulation"};
    c.object = EntityRef{"CHEBI:15377", "compound", "", {}};
    c.confidence = 0.8125;
    c.provenance.source_type = "paper";
    c.provenance.source_id = "pmid:123";
    c.provenance.method = std::string();  // present and empty: must stay distinct from absent
    c.provenance.chain = {"step-a", "step-b", ""};
    c.provenance.model_version = "m-2.1";
    c.provenance.organization = std::nullopt;
    c.provenance.project = "proj-ß";
    c.provenance.agent_id = "agent 7";
    c.provenance.source_version = std::string();
    c.provenance.labels = {{"reviewed", "yes"}, {"lang", "日本語"}};
    c.embedding = std::vector<double>{0.1, -2.5, 1e300};
    c.payload = Payload{"schema/v1", Json::parse(R"({"b":[1,2,{"z":null,"y":true}],"a":{"n":-1.5,"s":"x"}})")};
    c.timestamp = -1;
    c.status = ClaimStatus::Disputed;
    c.namespace_ = "ns-1";
    c.expires_at = -1;
    return c;
}

// Only the required fields; every default left in place.
inline Claim minimal_claim() {
    Claim c;
    c.claim_id = "c2";
    c.content_id = "k";
    c.subject = EntityRef{"a", "t", "", {}};
    c.predicate = PredicateRef{"p", "pt"};
    c.object = EntityRef{"b", "t", "", {}};
    c.confidence = 1.0;
    c.provenance.source_type = "st";
    c.provenance.source_id = "sid";
    return c;
}

inline void write_entity_ref(codec::Writer& w, const EntityRef& e) {
    w.text(e.id);
    w.text(e.entity_type);
    w.text(e.display_name);
    w.string_map(e.external_ids);
}

// An older record: six-field provenance; with_tail adds namespace and
// expires_at (the intermediate layout), without it the oldest layout ends at status.
inline std::string legacy_claim_bytes(const Claim& c, bool with_tail) {
    std::string out;
    codec::Writer w(out);
    w.text(c.claim_id);
    w.text(c.content_id);
    write_entity_ref(w, c.subject);
    w.text(c.predicate.id);
    w.text(c.predicate.predicate_type);
    write_entity_ref(w, c.object);
    w.f64(c.confidence);
    w.text(c.provenance.source_type);
    w.text(c.provenance.source_id);
    w.opt_text(c.provenance.method);
    w.text_list(c.provenance.chain);
    w.opt_text(c.provenance.model_version);
    w.opt_text(c.provenance.organization);
    if (c.embedding) {
        w.u8(1);
        w.u64(c.embedding->size());
        for (double x : *c.embedding) w.f64(x);
    } else {
        w.u8(0);
    }
    if (c.payload) {
        w.u8(1);
        w.text(c.payload->schema_ref);
        w.text(c.payload->data.dump());
    } else {
        w.u8(0);
    }
    w.i64(c.timestamp);
    w.u32(static_cast<std::uint32_t>(c.status));
    if (with_tail) {
        w.text(c.namespace_);
        w.i64(c.expires_at);
    }
    return out;
}

// What an older record is expected to decode to: the fields it lacks take their defaults.
inline Claim as_legacy(Claim c, bool with_tail) {
    c.provenance.project.reset();
    c.provenance.agent_id.reset();
    c.provenance.source_version.reset();
    c.provenance.labels.clear();
    if (!with_tail) {
        c.namespace_.clear();
        c.expires_at = 0;
    }
    return c;
}

}  // namespace veltor::testing
