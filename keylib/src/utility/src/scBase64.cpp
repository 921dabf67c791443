/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time. The encoder
 * works out the full output size before it writes anything, so its loop needs no bounds checks.
 * The decoder cannot know its size ahead and checks the room before each group, so a failed call
 * may leave earlier groups in out.
 */
#include "scBase64.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int sc_base64_encode(const unsigned char* in, unsigned inlen, unsigned char* out, unsigned outlen,
                     unsigned linelength) {
  if (out == nullptr || (in == nullptr && inlen != 0)) return -1;
  const unsigned lineChars = linelength >= 4 ? linelength / 4 * 4 : 0;
  // Computed in 64 bits so that a large inlen cannot wrap. For inlen 7 and linelength 10, lines
  // hold 8 characters: chars is 12, feeds is 2, and with the NUL 15 bytes are needed.
  const std::uint64_t chars = (static_cast<std::uint64_t>(inlen) + 2) / 3 * 4;
  const std::uint64_t feeds = lineChars ? (chars + lineChars - 1) / lineChars : 0;
  if (chars + feeds + 1 > outlen) return -1;

  unsigned pos = 0;
  unsigned onLine = 0;
  auto put = [&](char c) {
    out[pos++] = static_cast<unsigned char>(c);
    if (lineChars && ++onLine == lineChars) {
      out[pos++] = '\n';
      onLine = 0;
    }
  };
  for (unsigned i = 0; i < inlen; i += 3) {
    const unsigned left = inlen - i;
    const unsigned v = static_cast<unsigned>(in[i]) << 16 | (left > 1 ? static_cast<unsigned>(in[i + 1]) << 8 : 0) |
                       (left > 2 ? in[i + 2] : 0);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(left > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    put(left > 2 ? kAlphabet[v & 63] : '=');
  }
  // Ends a partly filled last line; put has already ended a full one, so no empty line appears.
  if (lineChars && onLine != 0) out[pos++] = '\n';
  out[pos] = '\0';
  return 0;
}

int sc_base64_decode(const char* in, unsigned char* out, unsigned outlen) {
  if (in == nullptr || out == nullptr) return -1;
  unsigned written = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  for (;;) {
    int values[4];
    int have = 0;
    bool padded = false;
    while (have < 4) {
      const unsigned char c = *p;
      if (c == '\0') {
        if (have == 0) return static_cast<int>(written);
        return -1;  // NUL inside a group
      }
      ++p;
      if (c == '\n' || c == '\r') continue;
      if (c == '=') {
        padded = true;
        break;
      }
      const int v = decodeChar(c);
      if (v < 0) return -1;
      values[have++] = v;
    }
    // Four characters give 3 bytes, three give 2 and two give 1. A single character carries only 6
    // bits and is rejected. "TQ==" has values 19 and 16, which yield the one byte 77.
    const int bytes = have == 4 ? 3 : have - 1;
    if (bytes <= 0) return padded && have == 0 ? static_cast<int>(written) : -1;
    if (written + static_cast<unsigned>(bytes) > outlen) return -1;
    const unsigned v = static_cast<unsigned>(values[0]) << 18 | static_cast<unsigned>(values[1]) << 12 |
                       (have > 2 ? static_cast<unsigned>(values[2]) << 6 : 0) |
                       (have > 3 ? static_cast<unsigned>(values[3]) : 0);
    out[written++] = static_cast<unsigned char>(v >> 16);
    if (bytes > 1) out[written++] = static_cast<unsigned char>(v >> 8);
    if (bytes > 2) out[written++] = static_cast<unsigned char>(v);
    // The first '=' ends decoding, and the text after it is not read.
    if (padded) return static_cast<int>(written);
  }
}
