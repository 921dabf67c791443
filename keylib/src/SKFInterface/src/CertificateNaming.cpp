// How an imported certificate is named on the key: its id and its label.

#include "ObjHash.h"
#include "SkfObjects.h"
#include "X509Certificate.h"

namespace {

// The key's label attribute holds 128 bytes, its terminating zero included.
constexpr unsigned kLabelCapacity = 128;

bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

ByteArray lowerHex(const ByteArray& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  ByteArray text;
  for (unsigned i = 0; i < bytes.length(); ++i) {
    text.append(static_cast<unsigned char>(kDigits[bytes[i] >> 4]));
    text.append(static_cast<unsigned char>(kDigits[bytes[i] & 0x0F]));
  }
  return text;
}

}  // namespace

ByteArray CContainerObj::GetCertID(const ByteArray& cert) {
  CObjSha1 sha1;
  sha1.init(nullptr, nullptr, 0);
  ByteArrayBuffer digest(20);
  sha1.hash(cert, digest);
  return digest.toByteArray();
}

ByteArray CContainerObj::GetCertLabel(const ByteArray& cert, const char* suffix) {
  ByteArray name;
  CX509Certificate parsed;
  if (parsed.loadFromData(cert)) name = parsed.subject().getCommonName();
  if (name.isEmpty()) name = lowerHex(GetCertID(cert));

  // A long common name is cut, at a character boundary, so that name, suffix
  // and the zero byte fit the label attribute: the key would refuse a longer
  // label after the certificate is written.
  const ByteArray tail(suffix);
  const unsigned room = kLabelCapacity - 1 - tail.length();
  if (name.length() > room) {
    unsigned cut = room;
    while (cut > 0 && isUtf8Continuation(name[cut])) --cut;
    name = name.left(cut);
  }
  return name + tail;
}
