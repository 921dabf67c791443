// The demo flows' encoding helpers: DER lengths, PEM text, a fixed name,
// multi-strings and the subject key of a certificate.

#include <cstring>

#include "DemoBlocks.h"
#include "X509Certificate.h"
#include "scBase64.h"

// With size 7, "ab\0cd\0\0" gives "ab" (pos becomes 3) and "cd" (pos becomes 6), then stops at the
// NUL at 6. Old names are cleared first, so a null list gives an empty result.
void getStringList(const char* list, ULONG size, std::vector<std::string>& names) {
  names.clear();
  if (list == nullptr) return;
  ULONG pos = 0;
  while (pos < size && list[pos] != '\0') {
    const void* end = std::memchr(list + pos, '\0', size - pos);
    // A last name without its NUL takes all the bytes that remain; pos then passes size and ends
    // the loop.
    const ULONG length = end == nullptr ? size - pos : static_cast<const char*>(end) - (list + pos);
    names.emplace_back(list + pos, length);
    pos += length + 1;
  }
}

std::vector<unsigned char> EncodeLength1(unsigned long length) {
  if (length <= 127) return {static_cast<unsigned char>(length)};
  if (length <= 255) return {0x81, static_cast<unsigned char>(length)};
  // A length of 300 (0x012C) becomes 82 01 2C, high byte first.
  if (length <= 65535) return {0x82, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
  return {0x84, static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

std::string DerToPem(const std::vector<unsigned char>& der, const std::string& label) {
  constexpr unsigned kLine = 64;
  const size_t chars = (der.size() + 2) / 3 * 4;
  // Room for the line breaks, one more break after a partial last line, and the NUL that ends the
  // text: 100 bytes give 136 characters in three lines, so 136 + 2 + 2 = 140.
  std::vector<unsigned char> text(chars + chars / kLine + 2);
  if (sc_base64_encode(der.data(), static_cast<unsigned>(der.size()), text.data(), static_cast<unsigned>(text.size()),
                       kLine) != 0) {
    return std::string();
  }
  return "-----BEGIN " + label + "-----\n" + reinterpret_cast<const char*>(text.data()) + "-----END " + label +
         "-----\n";
}

std::vector<unsigned char> BuildName() {
  // SET { SEQUENCE { OID 2.5.4.3, PrintableString header of length 6 } } and "test".
  return {0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x06, 't', 'e', 's', 't'};
}

namespace {

// One DER header at key[pos]: tag, then a short, 0x81 or 0x82 length.
bool readHeader(const ByteArray& key, unsigned& pos, unsigned char tag, unsigned& length) {
  // The tag and the first length byte must both lie inside the key before either is read.
  if (pos + 2 > key.length() || key[pos] != tag) return false;
  const unsigned char first = key[pos + 1];
  pos += 2;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x81 && pos + 1 <= key.length()) {
    length = key[pos];
    pos += 1;
  } else if (first == 0x82 && pos + 2 <= key.length()) {
    length = static_cast<unsigned>(key[pos]) << 8 | key[pos + 1];
    pos += 2;
  } else {
    return false;
  }
  // On success pos stands on the first content byte and the content ends inside the key. 30 82 01
  // 0A, for instance, moves pos by 4 and gives length 266.
  return pos + length <= key.length();
}

}  // namespace

bool getCertPubkey(bool isSM2, const std::vector<unsigned char>& certificate, std::vector<unsigned char>& out) {
  CX509Certificate reader;
  if (certificate.empty() || !reader.loadFromData(certificate.data(), static_cast<unsigned>(certificate.size()))) {
    return false;
  }
  ByteArray key = reader.publicKeyInfo().getPublicKey().getValue();
  unsigned pos = 0;
  if (isSM2) {
    if (pos < key.length() && key[pos] == 0x00) ++pos;
    if (pos < key.length() && key[pos] == 0x04) ++pos;
    // 00 04 X Y is 66 bytes, so 64 remain once both prefix bytes are skipped. The exact count is
    // what rejects keys of another size.
    if (key.length() - pos != 64) return false;
    out.assign(key.data() + pos, key.data() + key.length());
    return true;
  }
  if (pos < key.length() && key[pos] == 0x00) ++pos;  // the bit string's unused-bits count
  unsigned length = 0;
  // The first call enters the SEQUENCE and leaves pos on its first element, so the second call
  // reads the modulus INTEGER; its length replaces that of the SEQUENCE.
  if (!readHeader(key, pos, 0x30, length) || !readHeader(key, pos, 0x02, length)) return false;
  unsigned start = pos;
  // DER puts a zero byte before a modulus whose top bit is set: 257 content bytes become the 256
  // that callers compare.
  if (length != 0 && key[start] == 0x00) {
    ++start;
    --length;
  }
  if (length != 128 && length != 256) return false;
  out.assign(key.data() + start, key.data() + start + length);
  return true;
}
