// Hex text for test expectations and fixtures.
#ifndef TUVK_TESTING_HEX_H
#define TUVK_TESTING_HEX_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

enum class HexCase { Lower, Upper };

inline std::string ToHex(const void* data, std::size_t size, HexCase letters = HexCase::Lower) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

namespace detail {
// size() where there is one, else length() (the key middleware's ByteArray).
template <typename Container>
auto ByteCount(const Container& bytes, int) -> decltype(static_cast<std::size_t>(bytes.size())) {
    return bytes.size();
}
template <typename Container>
auto ByteCount(const Container& bytes, long) -> decltype(static_cast<std::size_t>(bytes.length())) {
    return bytes.length();
}
}  // namespace detail

// Any container of bytes with data() and size() or length() (std::string,
// Bytes, ByteArray, ...).
template <typename Container>
std::string ToHex(const Container& bytes, HexCase letters = HexCase::Lower) {
    return ToHex(bytes.data(), detail::ByteCount(bytes, 0), letters);
}

// Upper-case pairs separated by blanks ("30 0D 06"), the way DER dumps print.
template <typename Container>
std::string ToSpacedHex(const Container& bytes) {
    const std::string plain = ToHex(bytes, HexCase::Upper);
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 2) {
        if (i != 0) out.push_back(' ');
        out.append(plain, i, 2);
    }
    return out;
}

// Reads hex digits of either case; blanks between them are skipped. An odd
// count or another character throws std::invalid_argument.
inline Bytes FromHex(const std::string& text) {
    auto value = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit in \"" + text + "\"");
    };
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == ':') continue;
        const int v = value(c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in \"" + text + "\"");
    return out;
}

inline std::string FromHexText(const std::string& text) {
    const Bytes b = FromHex(text);
    return std::string(b.begin(), b.end());
}

}  // namespace testsupport

#endif
