#pragma once
// Test-side reference of the IQ table lookup the processing blocks run every frame, written
// from the lookup's description and not from fw_utils, so block tests compute their expected
// register values independently of the code under test.
//
// A table is given as its words: the valid-row count, then rows of one region word followed by
// n parameter words. Ref_Table builds such words from a readable list of rows.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace iq_ref {

// (a * 2^s + (b - a) * w + 2^(s-1)) >> s in signed 32-bit arithmetic with an arithmetic shift.
inline int32_t Linear(int32_t a, int32_t b, int32_t w, uint32_t s)
{
    const int64_t v = (static_cast<int64_t>(a) << s) + static_cast<int64_t>(b - a) * w + (int64_t{1} << (s - 1));
    // The firmware works in 32 bits; the reference wraps the same way before the shift.
    const int32_t v32 = static_cast<int32_t>(static_cast<uint32_t>(v));
    return v32 >> s;
}

// The n parameters the key selects from the table words (interp: blend the bracketing rows with
// a rounded Q10 weight; otherwise the key is first raised by key / 20 and a row is copied).
inline std::vector<uint32_t> Lookup(const uint32_t *tab, uint32_t n, uint32_t key, bool interp)
{
    const uint32_t rows = tab[0];
    auto region = [&](uint32_t i) { return tab[1 + i * (n + 1)]; };
    auto param = [&](uint32_t i, uint32_t j) { return tab[1 + i * (n + 1) + 1 + j]; };
    std::vector<uint32_t> out(n);
    auto copy = [&](uint32_t i) {
        for (uint32_t j = 0; j < n; ++j) out[j] = param(i, j);
        return out;
    };
    if (!interp) key += key / 20u;
    if (rows == 0 || key <= region(0)) return copy(0);
    uint32_t i = 0;
    while (i + 1 < rows && region(i + 1) < key && region(i + 1) >= region(i)) ++i;
    if (i + 1 >= rows || region(i + 1) < region(i) || !interp) return copy(i);
    const uint32_t span = region(i + 1) - region(i);
    const uint32_t w = ((key - region(i)) * 1024u + span / 2u) / span;
    for (uint32_t j = 0; j < n; ++j)
        out[j] = static_cast<uint32_t>(
            Linear(static_cast<int32_t>(param(i, j)), static_cast<int32_t>(param(i + 1, j)), static_cast<int32_t>(w), 10));
    return out;
}

struct Row {
    uint32_t region;
    std::vector<uint32_t> params;
};

// Table words for n parameters per row from the rows given (missing parameters 0), padded to
// `capacity` rows so the words can be copied over a parameter set's table.
inline std::vector<uint32_t> Table(uint32_t n, std::initializer_list<Row> rows, uint32_t capacity = 15)
{
    std::vector<uint32_t> w(1 + capacity * (n + 1), 0);
    w[0] = static_cast<uint32_t>(rows.size());
    uint32_t i = 0;
    for (const Row &r : rows) {
        w[1 + i * (n + 1)] = r.region;
        for (uint32_t j = 0; j < n && j < r.params.size(); ++j) w[1 + i * (n + 1) + 1 + j] = r.params[j];
        ++i;
    }
    return w;
}

}  // namespace iq_ref
