/*
 * Reads and writes single DER elements and splits a constructed value into its elements. An item
 * keeps its full encoding, and tag_, length_ and headerLength_ describe that buffer: setValue()
 * fills them through DerEncoding(), dumpRaw() from input bytes, and getValue() cuts the value out
 * again. Set the tag before the value, because the identifier octet is written together with the
 * value. Lengths follow two rules, DerEncoding() for stored items and EncodeLength() for vectors,
 * which differ from 65536 up to 16777215.
 */
#include "Asn1ItemBase.h"

#include <cstdint>

namespace {

// Bounds parsed tag numbers to 24 bits. It is tested after each octet, so the next shift by seven
// stays below 2^31 and cannot overflow.
const unsigned kMaxTagNumber = 0xFFFFFF;

// Identifier octets: SEQUENCE and SET carry the constructed bit, numbers up
// to 30 are one octet, larger numbers take X.690's high-tag-number form.
void appendIdentifier(unsigned tag, ByteArray& out) {
  if (tag == 16 || tag == 17) {
    out.append(static_cast<unsigned char>(tag | 0x20));
    return;
  }
  if (tag <= 30) {
    out.append(static_cast<unsigned char>(tag));
    return;
  }
  // High form: 0x1F, then the number in groups of seven bits, highest first. Tag 200 is 1 * 128 +
  // 72 and becomes 1F 81 48.
  out.append(static_cast<unsigned char>(0x1F));
  unsigned char base128[5];
  int n = 0;
  unsigned rest = tag;
  do {
    base128[n++] = static_cast<unsigned char>(rest & 0x7F);
    rest >>= 7;
  } while (rest != 0);
  // The groups were collected lowest first, so they are written backwards; every octet but the
  // last carries the continuation bit.
  while (n > 0) {
    --n;
    out.append(static_cast<unsigned char>(base128[n] | (n > 0 ? 0x80 : 0)));
  }
}

// Must agree with the identifier writer above: 200 gives 3, the 0x1F octet and two groups.
unsigned identifierSize(unsigned tag) {
  if (tag <= 30) return 1;
  unsigned size = 1;
  for (unsigned rest = tag; rest != 0; rest >>= 7) ++size;
  return size;
}

}  // namespace

// 200 becomes 81 C8, and 65536 becomes 84 00 01 00 00, where DerEncoding() writes 83 01 00 00.
ByteVector EncodeLength(unsigned long n) {
  ByteVector out;
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 65536) {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(0x84);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(n >> shift));
  }
  return out;
}

void DerEncoding(unsigned tag, unsigned length, const unsigned char* value,
                 unsigned& headerLength, ByteArray& encoding) {
  // `value` must not point into `encoding`, which is emptied before the value is copied.
  encoding.clear();
  appendIdentifier(tag, encoding);
  if (length < 128) {
    encoding.append(static_cast<unsigned char>(length));
  } else {
    // k is the number of length octets: 300 needs two and gives 82 01 2C. Stopping at 4 keeps the
    // shift below 32.
    int k = 1;
    while (k < 4 && (length >> (8 * k)) != 0) ++k;
    encoding.append(static_cast<unsigned char>(0x80 + k));
    for (int i = k - 1; i >= 0; --i) encoding.append(static_cast<unsigned char>(length >> (8 * i)));
  }
  headerLength = encoding.length();
  if (length != 0 && value != nullptr) encoding.append(value, length);
}

// ---- CAsn1ItemBase ----------------------------------------------------------

CAsn1ItemBase::CAsn1ItemBase() : tag_(0), length_(0), headerLength_(0), constructed_(0) {}

// A tag that setTag() refuses leaves the item with tag 0.
CAsn1ItemBase::CAsn1ItemBase(unsigned tag) : CAsn1ItemBase() { setTag(tag); }

CAsn1ItemBase::CAsn1ItemBase(const CAsn1ItemBase& other)
    : tag_(other.tag_),
      length_(other.length_),
      headerLength_(other.headerLength_),
      encoding_(other.encoding_),
      constructed_(other.constructed_) {}

CAsn1ItemBase& CAsn1ItemBase::operator=(const CAsn1ItemBase& other) {
  if (this != &other) {
    tag_ = other.tag_;
    length_ = other.length_;
    headerLength_ = other.headerLength_;
    encoding_ = other.encoding_;
    constructed_ = other.constructed_;
  }
  return *this;
}

CAsn1ItemBase::~CAsn1ItemBase() = default;

void CAsn1ItemBase::setValue(const ByteArray& value) {
  length_ = value.length();
  DerEncoding(tag_, length_, value.data(), headerLength_, encoding_);
}

// Re-encodes the whole item because the header can grow: from 127 to 128 value octets it goes from
// two octets to three. The base setValue() is named explicitly, so an Asn1Integer gets no sign
// octet added here.
int CAsn1ItemBase::appendValue(const ByteArray& extra) {
  if (extra.isEmpty()) return 0;
  ByteArray value = getValue();
  value.append(extra);
  CAsn1ItemBase::setValue(value);
  return 1;
}

unsigned CAsn1ItemBase::getTag() const { return tag_; }

// Changes the number but not encoding_, which keeps its old identifier until the next setValue().
int CAsn1ItemBase::setTag(unsigned tag) {
  if (tag >= 32) return 0;
  tag_ = tag;
  constructed_ = isStructEncodeTag(tag) ? 1 : 0;
  return 1;
}

unsigned CAsn1ItemBase::getLength() const { return length_; }

ByteArray CAsn1ItemBase::getValue() const {
  // The second test keeps the subtraction below from wrapping around when the buffer is shorter
  // than its header.
  if (length_ == 0 || encoding_.length() < headerLength_) return ByteArray();
  return ByteArray(encoding_.data() + headerLength_, encoding_.length() - headerLength_);
}

unsigned CAsn1ItemBase::getEncodingDataSize() const { return encoding_.length(); }

ByteArray CAsn1ItemBase::getEncodingData() const { return encoding_; }

const unsigned char* CAsn1ItemBase::valueData() const { return encoding_.data() + headerLength_; }

bool CAsn1ItemBase::isStructEncodeTag(unsigned tag) const { return tag == 16 || tag == 17; }

// Rebuilds the header from tag_ and length_ instead of copying encoding_, so the result can differ
// from getEncodingData(), for instance in the length form.
ByteVector CAsn1ItemBase::Encode() const {
  ByteArray identifier;
  appendIdentifier(tag_, identifier);
  ByteVector out(identifier.data(), identifier.data() + identifier.length());
  ByteVector len = EncodeLength(length_);
  out.insert(out.end(), len.begin(), len.end());
  unsigned available = encoding_.length() > headerLength_ ? encoding_.length() - headerLength_ : 0;
  // Copies no more than the buffer holds, even if length_ claims more.
  unsigned n = length_ < available ? length_ : available;
  out.insert(out.end(), valueData(), valueData() + n);
  return out;
}

// Full size of an element as DerEncoding() would write it: tag 16 with 300 value octets gives 300
// + 1 + 1 + 2 = 304.
unsigned CAsn1ItemBase::getObjectLength(unsigned tag, unsigned length) const {
  unsigned size = length + identifierSize(tag) + 1;
  if (length >= 128)
    for (unsigned rest = length; rest != 0; rest >>= 8) ++size;
  return size;
}

void CAsn1ItemBase::EncodingByDER(unsigned char*, unsigned) const {}

int CAsn1ItemBase::dump(const ByteArray& bytes, CAsn1ItemBase& item) {
  return dumpRaw(bytes.data(), bytes.length(), item);
}

int CAsn1ItemBase::dumpRaw(const unsigned char* p, unsigned size, CAsn1ItemBase& item) {
  const std::uint64_t total = size;
  if (total == 0) return 0;

  std::uint64_t pos = 0;
  // Keeps the number alone; class and constructed bits survive in encoding_, which is copied from
  // the input unchanged.
  unsigned tag = p[pos] & 0x1F;
  ++pos;
  if (tag == 0x1F) {
    tag = 0;
    for (;;) {
      if (pos >= total) return 0;
      unsigned char b = p[pos++];
      tag = (tag << 7) | (b & 0x7F);
      if (tag > kMaxTagNumber) return 0;
      if ((b & 0x80) == 0) break;
    }
  }
  if (pos >= total) return 0;

  unsigned char first = p[pos++];
  std::uint64_t length = 0;
  if (first == 0x80) {
    length = 0;
  } else if (first & 0x80) {
    unsigned count = first & 0x7F;
    // Four octets are the most that fit the 32-bit length_. Long forms that could be shorter are
    // accepted and stay as they came.
    if (count > 4) return 0;
    if (total - pos < count) return 0;
    for (unsigned i = 0; i < count; ++i) length = (length << 8) | p[pos++];
  } else {
    length = first;
  }

  // 64-bit sum: a 4-byte length near 2^32 must not wrap past the check.
  if (pos + length > total) return 0;

  // From here nothing can be refused, so a failed read leaves `item` as it was. The copy ends with
  // this element, which lets the container step on by its encoded size.
  item.tag_ = tag;
  item.length_ = static_cast<unsigned>(length);
  item.headerLength_ = static_cast<unsigned>(pos);
  item.constructed_ = (tag == 16 || tag == 17) ? 1 : 0;
  item.encoding_ = ByteArray(p, static_cast<unsigned>(pos + length));
  return 1;
}

int CAsn1ItemBase::parse(const ByteArray& bytes) { return dump(bytes, *this); }

// ---- CAsn1ItemContainer -----------------------------------------------------

CAsn1ItemContainer::CAsn1ItemContainer() = default;
CAsn1ItemContainer::CAsn1ItemContainer(const CAsn1ItemContainer& other) = default;
CAsn1ItemContainer& CAsn1ItemContainer::operator=(const CAsn1ItemContainer& other) = default;
CAsn1ItemContainer::~CAsn1ItemContainer() = default;

// An empty value returns 0 and keeps the old elements; a malformed one returns 0 with the
// container emptied.
int CAsn1ItemContainer::parse(const ByteArray& value) {
  if (value.isEmpty()) return 0;
  clear();
  std::vector<CAsn1ItemBase> items;
  unsigned pos = 0;
  while (pos < value.length()) {
    CAsn1ItemBase item;
    if (!CAsn1ItemBase::dumpRaw(value.data() + pos, value.length() - pos, item)) return 0;
    // Each accepted element has at least an identifier and a length octet, so pos moves forward
    // and the loop ends.
    pos += item.getEncodingDataSize();
    items.push_back(item);
  }
  items_.swap(items);
  return 1;
}

unsigned CAsn1ItemContainer::itemCount() const { return static_cast<unsigned>(items_.size()); }

// Hands out a copy; an index out of range leaves `item` alone.
int CAsn1ItemContainer::getItem(unsigned index, CAsn1ItemBase& item) const {
  if (index >= items_.size()) return 0;
  item = items_[index];
  return 1;
}

// Stores the CAsn1ItemBase part alone: an Asn1BitString added here loses its separate unused-bits
// count.
void CAsn1ItemContainer::addItem(CAsn1ItemBase& item) { items_.push_back(item); }

void CAsn1ItemContainer::clear() { items_.clear(); }
