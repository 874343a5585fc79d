// SPDX-License-Identifier: BSD-2-Clause
// The exported spectral toolkit with lengths in and out of its contract and
// arbitrary values. Buffers are sized exactly, so the sanitizer sees any
// access beyond what a call may touch; calls outside the contract must leave
// their arrays unchanged.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "vexnar.h"

namespace {

constexpr int kMaxLog2 = 12;  // in-contract transforms up to 4096 points

// Exactly n floats on the heap (n may be 0), so that a redzone follows.
struct Floats {
    std::unique_ptr<float[]> p;
    std::size_t n;
    explicit Floats(std::size_t count) : p(new float[count]), n(count) {}
    float *data() { return p.get(); }
    float &operator[](std::size_t i) { return p[i]; }
    bool same_bits(const Floats &o) const { return n == o.n && std::memcmp(p.get(), o.p.get(), 4 * n) == 0; }
    Floats copy() const {
        Floats c(n);
        std::memcpy(c.p.get(), p.get(), 4 * n);
        return c;
    }
};

void fill(FuzzedDataProvider &in, Floats &f) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    fuzz::Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
    const float scale = std::ldexp(1.0f, in.ConsumeIntegralInRange<int>(-30, 30));
    for (std::size_t i = 0; i < f.n; ++i) {
        if (mode == 0) {
            f[i] = static_cast<float>(static_cast<int32_t>(rng.next()) >> 8) * scale;
        } else if (mode == 1) {
            f[i] = std::bit_cast<float>(rng.next());
        } else {
            f[i] = fuzz::special_float(static_cast<uint8_t>(rng.next()));
        }
    }
    for (int k = in.ConsumeIntegralInRange<int>(0, 3); k > 0 && f.n > 0; --k) {
        f[in.ConsumeIntegralInRange<std::size_t>(0, f.n - 1)] = fuzz::any_float(in);
    }
}

// Lengths the transforms must refuse without touching anything.
int32_t refused_length(FuzzedDataProvider &in) {
    static constexpr int32_t kLengths[] = {0, -1, -2, -4096, INT32_MIN,     3,         5,
                                           6, 12, 24, 1000,  (1 << 30) + 1, INT32_MAX, (1 << 30) | (1 << 29)};
    if (in.ConsumeBool()) return kLengths[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLengths) - 1)];
    const int32_t n = in.ConsumeIntegral<int32_t>();
    // A power of two or-ed with 3 is 3 or an odd number above it: never a power of two.
    return (n > 0 && (n & (n - 1)) == 0 && n <= (1 << 30)) ? (n | 3) : n;
}

int32_t power_of_two(FuzzedDataProvider &in, int max_log2) {
    return int32_t{1} << in.ConsumeIntegralInRange<int>(0, max_log2);
}

// Equal bits, or NaN in both. Which NaN an operation returns is not
// reproducible: it depends on operand order, which a compiler may swap in a
// commutative operation, and on the CPU (x86 creates a negative default
// NaN, arm a positive one). Every other value must match bit for bit.
bool same_value(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

bool tame(const Floats &f, float limit) {
    for (std::size_t i = 0; i < f.n; ++i) {
        if (!(std::fabs(f.p[i]) <= limit)) return false;
    }
    return true;
}

// The inverse undoes the forward transform up to rounding: a loose bound
// that any wrong permutation, twiddle or scaling overshoots by far.
void check_round_trip(const Floats &re0, const Floats &im0, const Floats &re, const Floats &im, int log2n) {
    double peak = 0.0;
    for (std::size_t i = 0; i < re0.n; ++i) {
        peak = std::max({peak, std::fabs(double{re0.p[i]}), std::fabs(double{im0.p[i]})});
    }
    const double tol = peak * (log2n + 1) * 64.0 * 0x1p-24 + 0x1p-140;
    for (std::size_t i = 0; i < re0.n; ++i) {
        FUZZ_CHECK(std::fabs(double{re.p[i]} - re0.p[i]) <= tol && std::fabs(double{im.p[i]} - im0.p[i]) <= tol,
                   "round trip at %zu: (%a, %a) became (%a, %a), tolerance %a", i, re0.p[i], im0.p[i], re.p[i], im.p[i],
                   tol);
    }
}

Floats twiddles(int32_t n) {
    Floats t(static_cast<std::size_t>(n / 2) * 2);
    get_twiddle(n, t.data());
    return t;
}

void fuzz_twiddle(FuzzedDataProvider &in) {
    const int32_t n =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-70000, 70000) : in.ConsumeIntegral<int32_t>();
    // n / 2 pairs for n >= 2 (odd n rounds down), nothing otherwise.
    const std::size_t written = n >= 2 ? static_cast<std::size_t>(n / 2) * 2 : 0;
    if (written > (std::size_t{1} << 17)) return;
    Floats t(written);
    get_twiddle(n, t.data());
    for (std::size_t i = 0; i < written; ++i) {
        FUZZ_CHECK(std::fabs(t[i]) <= 1.0f, "twiddle %zu of %d is %a", i, n, t[i]);
    }
    if (written > 0) FUZZ_CHECK(t[0] == 1.0f && t[1] == 0.0f, "twiddle 0 of %d", n);
}

void fuzz_1d(FuzzedDataProvider &in) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        const int32_t n = refused_length(in);
        Floats re(4), im(4), table(4);
        fill(in, re);
        fill(in, im);
        const Floats re0 = re.copy(), im0 = im.copy();
        if (in.ConsumeBool())
            fun_fft(n, re.data(), im.data(), table.data());
        else
            fun_ifft(n, re.data(), im.data(), table.data());
        FUZZ_CHECK(re.same_bits(re0) && im.same_bits(im0), "length %d was not refused", n);
        return;
    }
    const int log2n = in.ConsumeIntegralInRange<int>(0, kMaxLog2);
    const int32_t n = int32_t{1} << log2n;
    Floats re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    fill(in, re);
    fill(in, im);
    const Floats table = twiddles(n);
    const Floats re0 = re.copy(), im0 = im.copy();
    fun_fft(n, re.data(), im.data(), table.p.get());
    fun_ifft(n, re.data(), im.data(), table.p.get());
    if (tame(re0, 0x1p40f) && tame(im0, 0x1p40f)) check_round_trip(re0, im0, re, im, log2n);
}

void fuzz_2d(FuzzedDataProvider &in) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        int32_t rows = refused_length(in), cols = power_of_two(in, 4);
        if (in.ConsumeBool()) std::swap(rows, cols);
        if (in.ConsumeBool()) {  // both powers of two, but too many elements
            const int a = in.ConsumeIntegralInRange<int>(1, 30);
            rows = int32_t{1} << a;
            cols = int32_t{1} << in.ConsumeIntegralInRange<int>(31 - a, 30);
        }
        Floats re(4), im(4), tre(4), tim(4), tc(4), tr(4);
        fill(in, re);
        fill(in, im);
        const Floats re0 = re.copy(), im0 = im.copy();
        if (in.ConsumeBool())
            fft2d(rows, cols, re.data(), im.data(), tre.data(), tim.data(), tc.data(), tr.data());
        else
            ifft2d(rows, cols, re.data(), im.data(), tre.data(), tim.data(), tc.data(), tr.data());
        FUZZ_CHECK(re.same_bits(re0) && im.same_bits(im0), "shape %d x %d was not refused", rows, cols);
        return;
    }
    const int lr = in.ConsumeIntegralInRange<int>(0, 7);
    const int lc = in.ConsumeIntegralInRange<int>(0, std::min(7, 12 - lr));
    const int32_t rows = int32_t{1} << lr, cols = int32_t{1} << lc;
    const auto count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    Floats re(count), im(count), tre(count), tim(count);
    fill(in, re);
    fill(in, im);
    const Floats tc = twiddles(cols), tr = twiddles(rows);
    const Floats re0 = re.copy(), im0 = im.copy();
    fft2d(rows, cols, re.data(), im.data(), tre.data(), tim.data(), tc.p.get(), tr.p.get());

    // Rows, then columns, each by the 1-D transform: the same bits, up to the
    // sign and payload of NaNs (see same_value).
    Floats rr = re0.copy(), ri = im0.copy();
    for (int32_t y = 0; y < rows; ++y) fun_fft(cols, rr.data() + y * cols, ri.data() + y * cols, tc.p.get());
    std::vector<float> col_re(static_cast<std::size_t>(rows)), col_im(static_cast<std::size_t>(rows));
    for (int32_t x = 0; x < cols; ++x) {
        for (int32_t y = 0; y < rows; ++y) {
            col_re[static_cast<std::size_t>(y)] = rr[static_cast<std::size_t>(y * cols + x)];
            col_im[static_cast<std::size_t>(y)] = ri[static_cast<std::size_t>(y * cols + x)];
        }
        fun_fft(rows, col_re.data(), col_im.data(), tr.p.get());
        for (int32_t y = 0; y < rows; ++y) {
            rr[static_cast<std::size_t>(y * cols + x)] = col_re[static_cast<std::size_t>(y)];
            ri[static_cast<std::size_t>(y * cols + x)] = col_im[static_cast<std::size_t>(y)];
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(same_value(re[i], rr[i]) && same_value(im[i], ri[i]),
                   "fft2d %d x %d differs from rows then columns at %zu: (%08x, %08x) instead of (%08x, %08x)", rows,
                   cols, i, std::bit_cast<uint32_t>(re[i]), std::bit_cast<uint32_t>(im[i]),
                   std::bit_cast<uint32_t>(rr[i]), std::bit_cast<uint32_t>(ri[i]));
    }

    ifft2d(rows, cols, re.data(), im.data(), tre.data(), tim.data(), tc.p.get(), tr.p.get());
    if (tame(re0, 0x1p40f) && tame(im0, 0x1p40f)) check_round_trip(re0, im0, re, im, lr + lc);
}

void fuzz_transpose(FuzzedDataProvider &in) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        static constexpr int32_t kRefused[][2] = {
            {0, 4}, {4, 0}, {-1, 4}, {4, INT32_MIN}, {1 << 16, 1 << 15}, {INT32_MAX, 2}, {46341, 46341}};
        const auto &s = kRefused[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRefused) - 1)];
        Floats src(4), dst(4);
        fill(in, src);
        fill(in, dst);
        const Floats dst0 = dst.copy();
        arrTranspose(s[0], s[1], src.data(), dst.data());
        FUZZ_CHECK(dst.same_bits(dst0), "shape %d x %d was not refused", s[0], s[1]);
        return;
    }
    const int32_t rows = in.ConsumeIntegralInRange<int32_t>(1, 70);
    const int32_t cols = in.ConsumeIntegralInRange<int32_t>(1, 70);
    const auto count = static_cast<std::size_t>(rows * cols);
    Floats src(count), dst(count);
    fill(in, src);
    arrTranspose(rows, cols, src.data(), dst.data());
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            FUZZ_CHECK(std::memcmp(&dst[static_cast<std::size_t>(x * rows + y)],
                                   &src[static_cast<std::size_t>(y * cols + x)], 4) == 0,
                       "transpose %d x %d at (%d, %d)", rows, cols, y, x);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    for (int op = 0; op < 4 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: fuzz_twiddle(in); break;
            case 1: fuzz_1d(in); break;
            case 2: fuzz_2d(in); break;
            default: fuzz_transpose(in); break;
        }
    }
    return 0;
}
