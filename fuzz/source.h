// SPDX-License-Identifier: BSD-3-Clause
// Source: the fuzzer's bytes read as the choices that build one call. Every
// choice has a likely value (the one a valid call needs) and rarer ones, so
// that mutations reach both the deep paths of valid calls and every check.
// When the bytes run out every choice reads 0, its likely value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace fuzz {

class Source {
public:
    Source(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    std::uint8_t byte() { return bytes_.ConsumeIntegral<std::uint8_t>(); }
    // True with probability about n / 256 (never when the bytes have run out).
    bool rarely(int n) { return bytes_.remaining_bytes() > 0 && byte() >= 256 - n; }
    // One of 0 .. n-1.
    int below(int n) { return n <= 1 ? 0 : byte() % n; }

    // A size: mostly 0..6, sometimes up to 12, now and then one around the
    // lengths where kernels change method (16 values sorted in registers,
    // longer vectors cut first), rarely a size near the 32-bit limits of
    // products (only arrays with a size of 0 can hold those).
    int size() {
        const std::uint8_t b = byte();
        if (b < 200) return (b + 1) % 7;  // 1 first: the bytes running out gives size 1
        if (b < 228) return 7 + b % 6;
        if (b < 240) {
            static const int medium[] = {13, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65};
            return medium[b % 12];
        }
        static const int huge[] = {46340, 46341, 65535, 65536, 1 << 30, 2147483647, 1 << 24, 3};
        return huge[b % 8];
    }

    double value();                       // a double, special values often
    std::int32_t index(std::int64_t limit);  // an index into 0..limit-1, or just outside
    std::size_t remaining() { return bytes_.remaining_bytes(); }

private:
    FuzzedDataProvider bytes_;
};

}  // namespace fuzz
