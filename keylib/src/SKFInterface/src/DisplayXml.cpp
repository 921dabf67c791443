/*
 * Recognises and checks the XML shown for a transaction, and converts GBK text to UTF-8.
 * isXMLFormat looks only for the declaration, and isTradFormat builds on it to strip two leading
 * fields. ParseDisplayInfo does the full parse: it tries the bytes as UTF-8 first, then converts
 * them with GBK2UTF8 and tries again, and last checks the element structure. The functions share
 * no state.
 */
#include "DisplayXml.h"

#include <iconv.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// There is no blank after "<?xml" because isXMLFormat compares it with text whose blanks are
// already gone.
const char kDeclaration[] = "<?xmlversion=\"";
const size_t kDeclarationLength = sizeof kDeclaration - 1;

// A text that is not well-formed UTF-8 does not parse as UTF-8 XML: the
// XML reader itself takes any byte.
bool isUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t extra;
    unsigned minimum;
    unsigned value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // Each branch sets the number of continuation bytes, the smallest value that needs this
      // length, and the payload bits of the lead byte.
      extra = 1, minimum = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, minimum = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, minimum = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    // n - i counts the lead byte as well, so a sequence cut off at the end of the text is refused
    // before its missing bytes are read.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = value << 6 | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. C0 80 decodes to 0, below the
    // minimum 0x80, and fails; E4 B8 AD decodes to 0x4E2D, above 0x800, and passes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool parseUtf8(TiXmlDocument& document, const char* text, size_t length) {
  if (!isUtf8(reinterpret_cast<const unsigned char*>(text), length)) return false;
  // The reader stops at the first zero byte; data beyond it is not XML.
  if (std::memchr(text, 0, length) != nullptr) return false;
  // Parse gets no length and reads up to a zero byte, so one must follow the text.
  document.Parse(text, nullptr, TIXML_ENCODING_UTF8);
  return !document.Error();
}

bool hasChildren(const TiXmlElement* element, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (element->FirstChildElement(names[i]) == nullptr) return false;
  }
  return true;
}

}  // namespace

int isXMLFormat(bool atStart, const ByteArray& data) {
  std::string work;
  try {
    // Reserving the full length up front keeps every allocation inside the try: the loop adds at
    // most one character per input byte.
    work.reserve(data.length());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (unsigned i = 0; i < data.length(); ++i) {
    unsigned char c = data.data()[i];
    if (c == ' ') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    work.push_back(static_cast<char>(c));
  }
  // The declaration is 14 characters long, so 13 or fewer cannot hold it.
  if (work.size() <= 13) return 0;
  if (atStart) return work.compare(0, kDeclarationLength, kDeclaration) == 0 ? 1 : 0;
  return work.find(kDeclaration) != std::string::npos ? 1 : 0;
}

int isTradFormat(const ByteArray& in, ByteArray& out) {
  if (isXMLFormat(true, in) == 1) {
    out = in;
    return 1;
  }
  if (in.length() <= 6) return 0;
  const unsigned first = in.indexOf('|');
  if (first == ByteArray::npos) return 0;
  // In "a|b|<?xml ..." first is 1, second is 3 and the XML starts at 4. Further bars belong to the
  // XML.
  const unsigned second = in.indexOf('|', first + 1);
  if (second == ByteArray::npos) return 0;
  const ByteArray rest = in.sub(second + 1);
  if (isXMLFormat(true, rest) != 1) return 0;
  // Tested only after the rest has proved to be XML: "||" before XML gives -1, but "||" before
  // other text gives 0.
  if (first == 0 || second == first + 1) return -1;
  out = rest;
  return 1;
}

int ParseDisplayInfo(const ByteArray& xml, void* /*unused*/, char* isUtf8Out) {
  char utf8Flag = 1;
  TiXmlDocument document;
  const char* text = reinterpret_cast<const char*>(xml.data());
  if (!parseUtf8(document, text, xml.length())) {
    char* converted = nullptr;
    unsigned convertedLength = 0;
    if (GBK2UTF8(const_cast<unsigned char*>(xml.data()), xml.length(), &converted, &convertedLength) != 1)
      return -1;
    // A fresh document drops the nodes and the error state that a failed first parse may have
    // left.
    document = TiXmlDocument();
    const bool parsed = parseUtf8(document, converted, convertedLength);
    std::free(converted);
    if (!parsed) return -1;
    utf8Flag = 0;
  }
  // Set before the structure checks, so the flag is also valid when a missing element gives -1. It
  // stays untouched when neither encoding parses.
  if (isUtf8Out != nullptr) *isUtf8Out = utf8Flag;

  const TiXmlElement* signData = document.FirstChildElement("SignData");
  if (signData == nullptr) return -1;
  static const char* const kTop[] = {"TradeType", "Timestamp", "Fields"};
  if (!hasChildren(signData, kTop, 3)) return -1;
  static const char* const kField[] = {"CompanyNo", "TotalCount", "TotalSum", "ExportSrc"};
  const TiXmlElement* fields = signData->FirstChildElement("Fields");
  // Walks nodes, not just elements, so a comment or text directly under Fields fails the check. A
  // Fields without children passes.
  for (const TiXmlNode* child = fields->FirstChild(); child != nullptr; child = child->NextSibling()) {
    const TiXmlElement* element = child->ToElement();
    if (element == nullptr || !hasChildren(element, kField, 4)) return -1;
  }
  return 0;
}

extern "C" int GBK2UTF8(unsigned char* in, unsigned inLength, char** out, unsigned* outLength) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (in == nullptr || outLength == nullptr) return 0;
  // One GBK byte never becomes more than three UTF-8 bytes.
  const size_t capacity = static_cast<size_t>(inLength) * 3 + 1;
  char* block = static_cast<char*>(std::calloc(capacity, 1));
  if (block == nullptr) return 0;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::free(block);
    return 0;
  }
  char* source = reinterpret_cast<char*>(in);
  size_t sourceLeft = inLength;
  char* target = block;
  // One byte of the zeroed block is held back from iconv and stays as the terminating zero.
  size_t targetLeft = capacity - 1;
  const size_t converted = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
  iconv_close(cd);
  // Apart from -1, iconv's result counts irreversible conversions and is no length; the output
  // length comes from how far target has moved.
  if (converted == static_cast<size_t>(-1) || sourceLeft != 0) {
    std::free(block);
    return 0;
  }
  *out = block;
  *outLength = static_cast<unsigned>(target - block);
  return 1;
}
