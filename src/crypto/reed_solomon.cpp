#include "crypto/reed_solomon.h"

#include <cstdio>
#include <cstring>

namespace skp {

namespace {

constexpr int kNN = 255;
constexpr int kKK = 253;
constexpr int kFirstRoot = 5;

struct RsTables {
    int alphaTo[2 * kNN];  // alpha^i, doubled so that sums of two logs need no reduction
    int indexOf[kNN + 1];  // log of each byte; log 0 = -1
    int genLog[3];         // generator coefficients g0, g1, g2 as logarithms

    RsTables() {
        int mask = 1;
        for (int i = 0; i < 8; ++i) {
            alphaTo[i] = mask;
            indexOf[mask] = i;
            mask <<= 1;
        }
        alphaTo[8] = 0x1D;  // the field polynomial 0x11D without x^8
        indexOf[0x1D] = 8;
        for (int i = 9; i < kNN; ++i) {
            const int prev = alphaTo[i - 1];
            alphaTo[i] = prev < 0x80 ? prev << 1 : ((prev ^ 0x80) << 1) ^ 0x1D;
            indexOf[alphaTo[i]] = i;
        }
        indexOf[0] = -1;
        for (int i = kNN; i < 2 * kNN; ++i) alphaTo[i] = alphaTo[i - kNN];
        // g(x) = (x + alpha^5)(x + alpha^6) = x^2 + (alpha^5 + alpha^6) x + alpha^11
        genLog[0] = (kFirstRoot + kFirstRoot + 1) % kNN;
        genLog[1] = indexOf[alphaTo[kFirstRoot] ^ alphaTo[kFirstRoot + 1]];
        genLog[2] = 0;
    }

    int Mul(int a, int b) const {
        if (a == 0 || b == 0) return 0;
        return alphaTo[indexOf[a] + indexOf[b]];
    }
    int Div(int a, int b) const {  // b != 0
        if (a == 0) return 0;
        return alphaTo[(indexOf[a] - indexOf[b] + kNN) % kNN];
    }
    int Pow(int e) const { return alphaTo[((e % kNN) + kNN) % kNN]; }
};

// Built on first use; the initialisation of a local static is thread-safe.
const RsTables& Tables() {
    static const RsTables tables;
    return tables;
}

}  // namespace

int RsEncode(const unsigned char* data, int length) {
    if (length < 0 || length > kKK || (data == nullptr && length > 0)) return -1;
    const RsTables& t = Tables();
    int b0 = 0;
    int b1 = 0;
    // Positions above length hold zero data: they leave the register at 0.
    for (int i = length - 1; i >= 0; --i) {
        const int f = t.indexOf[data[i] ^ b1];
        if (f != -1) {
            b1 = b0 ^ t.alphaTo[t.genLog[1] + f];
            b0 = t.alphaTo[t.genLog[0] + f];
        } else {
            b1 = b0;
            b0 = 0;
        }
    }
    return b0 * 256 + b1;
}

std::string RsErrorLocationsText(const RsErrorLocations& located) {
    char line[64];
    int used = std::snprintf(line, sizeof line, "Computed Error Locations");
    for (int i = 0; i < located.count && used > 0 && used < static_cast<int>(sizeof line); ++i)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %d",
                              located.positions[i]);
    return line;
}

std::uint32_t RsCheckBlock(const unsigned char* block, int n, RsErrorLocations* located) {
    if (block == nullptr || n < 2 || n > kRsMaxBlock) return kRsUncorrectable;
    const RsTables& t = Tables();

    // Received word: r0 = p0, r1 = p1, r(i+2) = data i; the rest is zero.
    auto symbol = [&](int pos) -> int {
        if (pos == 0) return block[n - 2];
        if (pos == 1) return block[n - 1];
        return block[pos - 2];
    };

    // Syndromes S1 = r(alpha^5), S2 = r(alpha^6), by Horner from the top.
    int s[3] = {0, 0, 0};
    for (int k = 1; k <= 2; ++k) {
        const int root = t.Pow(kFirstRoot + k - 1);
        int acc = 0;
        for (int pos = n - 1; pos >= 0; --pos) acc = t.Mul(acc, root) ^ symbol(pos);
        s[k] = acc;
    }
    if (s[1] == 0 && s[2] == 0) return kRsSound;

    // Berlekamp-Massey over the two syndromes (capacity one symbol).
    int lambda[3] = {1, 0, 0};
    int prev[3] = {1, 0, 0};  // B(x)
    int degree = 0;           // L
    for (int r = 1; r <= 2; ++r) {
        int delta = 0;
        for (int i = 0; i <= degree; ++i) delta ^= t.Mul(lambda[i], s[r - i]);
        int shifted[3] = {0, prev[0], prev[1]};  // x * B(x)
        if (delta == 0) {
            for (int i = 0; i < 3; ++i) prev[i] = shifted[i];
            continue;
        }
        int next[3];
        for (int i = 0; i < 3; ++i) next[i] = lambda[i] ^ t.Mul(delta, shifted[i]);
        if (2 * degree <= r - 1) {
            for (int i = 0; i < 3; ++i) prev[i] = t.Div(lambda[i], delta);
            degree = r - degree;
        } else {
            for (int i = 0; i < 3; ++i) prev[i] = shifted[i];
        }
        for (int i = 0; i < 3; ++i) lambda[i] = next[i];
    }
    int actualDegree = 0;
    for (int i = 0; i < 3; ++i)
        if (lambda[i] != 0) actualDegree = i;
    if (actualDegree > 1) return kRsUncorrectable;
    // A locator of degree 0 (one syndrome zero, the other not) locates
    // nothing: the block cannot be corrected.
    if (actualDegree == 0) return kRsUncorrectable;

    // Chien search: a root at alpha^i is an error at position 255 - i.
    int positions[kNN];
    int roots = 0;
    for (int i = 1; i <= kNN; ++i) {
        int v = lambda[0];
        for (int k = 1; k <= actualDegree; ++k) v ^= t.Mul(lambda[k], t.Pow(i * k));
        if (v == 0) positions[roots++] = (kNN - i) % kNN;
    }
    if (located != nullptr) {
        located->computed = true;
        located->count = roots;
        std::memcpy(located->positions, positions, sizeof(int) * static_cast<std::size_t>(roots));
    }
    if (roots != actualDegree) return kRsUncorrectable;

    // Forney: e = X^(1 - b) * Omega(X^-1) / Lambda'(X^-1), first root b = 5,
    // Omega(x) = S(x) Lambda(x) mod x^2 with S(x) = S1 + S2 x.
    const int pos = positions[0];
    const int xInv = t.Pow(-pos);
    const int omega0 = s[1];
    const int omega1 = s[2] ^ t.Mul(lambda[1], s[1]);
    const int omegaAt = omega0 ^ t.Mul(omega1, xInv);
    const int derivAt = lambda[1];  // the formal derivative of 1 + L1 x
    if (derivAt == 0) return kRsUncorrectable;
    const int error = t.Mul(t.Pow(pos * (1 - kFirstRoot)), t.Div(omegaAt, derivAt));

    if (pos >= n) return kRsUncorrectable;  // inside the zero padding
    const int right = symbol(pos) ^ error;
    const int index = pos >= 2 ? pos - 2 : pos + n - 2;
    return (static_cast<std::uint32_t>(right) << 16) | (static_cast<std::uint32_t>(index) << 8) | 1u;
}

}  // namespace skp
