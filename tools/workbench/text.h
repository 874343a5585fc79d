// SPDX-License-Identifier: BSD-2-Clause
// Numbers and names as the workbench writes them in summaries, tables,
// reports and pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace workbench {

// v with a fixed number of decimals; a missing figure (NaN) reads "n/a".
inline std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// s with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD: a path is bytes, but JSON and HTML are text, so a
// folder named in Latin-1 still gets a readable report.
inline std::string valid_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        std::size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (b < 0x80) {
            out += s[i++];
            continue;
        }
        if ((b & 0xE0) == 0xC0)
            len = 2, cp = b & 0x1Fu, min = 0x80;
        else if ((b & 0xF0) == 0xE0)
            len = 3, cp = b & 0x0Fu, min = 0x800;
        else if ((b & 0xF8) == 0xF0)
            len = 4, cp = b & 0x07u, min = 0x10000;
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not text either.
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

// s as a message shows a value the user gave: valid UTF-8, every control
// byte (a NUL included) escaped as \u00XX so that it shows and ends nothing,
// and cut after `max` bytes with "..." so that a megabyte of junk stays one line.
inline std::string shown(std::string_view s, std::size_t max = 40) {
    const bool cut = s.size() > max;
    std::string out;
    for (const char c : valid_utf8(s.substr(0, max))) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(b));
            out += esc;
        } else {
            out += c;
        }
    }
    return cut ? out + "..." : out;
}

}  // namespace workbench
