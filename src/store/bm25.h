// The parts of BM25 ranking (k1 1.2, b 0.75, natural log) both stores' entity
// searches share. What a document's length is, and the average it is set
// against, differ between them: the in-memory store counts an entity's
// index entries over the whole store, the LMDB store the tokens of each
// candidate's name and id over the candidates.
#pragma once

#include <cmath>

namespace veltor::bm25 {

inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;

// The weight of a term found in `df` of `n_docs` documents.
inline double idf(double n_docs, double df) { return std::log((n_docs - df + 0.5) / (df + 0.5) + 1.0); }

// The denominator's length part for a document of length `dl`.
inline double length_norm(double dl, double avgdl) { return kK1 * ((1.0 - kB) + kB * dl / avgdl); }

// Each store multiplies tf * (k1 + 1) / (tf + length_norm) by idf in its own
// order, kept as it is: another order changes the last bit of a score, and
// with it the order of scores that differ by no more.

}  // namespace veltor::bm25
