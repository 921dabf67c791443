/*
 * Builds and reads records of an 8-byte header and a value, and splits a byte stream into at most
 * 30 of them. A record keeps the size of its encoding beside tag and value; the setters refresh it
 * through updateSize, and size 0 marks a record that encodes to nothing. Encoding copies out what
 * getEncodingData builds, while parseStream walks a stream by the byte counts that parse returns.
 */
#include "TLVStruct.h"

#include <cstdint>
#include <cstring>

namespace {

void putLE32(unsigned char* out, unsigned v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

unsigned getLE32(const unsigned char* in) {
  return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8 | static_cast<unsigned>(in[2]) << 16 |
         static_cast<unsigned>(in[3]) << 24;
}

}  // namespace

TLVStruct::TLVStruct() : tag_(0), encodingSize_(0) {}
// A tag alone is already a complete record: 8 header bytes stating length 0.
TLVStruct::TLVStruct(unsigned tag) : tag_(tag), encodingSize_(8) {}
TLVStruct::TLVStruct(const TLVStruct& other)
    : tag_(other.tag_), value_(other.value_), encodingSize_(other.encodingSize_) {}

TLVStruct& TLVStruct::operator=(const TLVStruct& other) {
  if (this != &other) {
    tag_ = other.tag_;
    value_ = other.value_;
    encodingSize_ = other.encodingSize_;
  }
  return *this;
}

TLVStruct::~TLVStruct() = default;

void TLVStruct::updateSize() { encodingSize_ = value_.length() + 8; }

int TLVStruct::setValue(const ByteArray& value) {
  value_ = value;
  updateSize();
  return 1;
}

// Answers 0 for an empty extra as well as for a failed append; neither refreshes the size.
int TLVStruct::appendValue(const ByteArray& extra) {
  if (extra.isEmpty()) return 0;
  if (!value_.append(extra)) return 0;
  updateSize();
  return 1;
}

unsigned TLVStruct::getTag() const { return tag_; }

int TLVStruct::setTag(unsigned tag) {
  tag_ = tag;
  updateSize();
  return 1;
}

unsigned TLVStruct::getLength() const { return value_.length(); }
const ByteArray& TLVStruct::getValue() const { return value_; }
unsigned TLVStruct::getObjectLength(unsigned, unsigned length) const { return length + 8; }
unsigned TLVStruct::getEncodingDataSize() const { return encodingSize_; }

ByteArray TLVStruct::getEncodingData() const {
  // The size decides, not the tag: after setTag(0) the size is 8 and the record is encoded.
  if (encodingSize_ == 0) return ByteArray();
  unsigned char header[8];
  putLE32(header, tag_);
  putLE32(header + 4, value_.length());
  ByteArray record(header, 8);
  record.append(value_);
  return record;
}

int TLVStruct::Encoding(unsigned char* out, unsigned size) const {
  const ByteArray record = getEncodingData();
  if (out == nullptr || record.isEmpty() || size < record.length()) return 0;
  std::memcpy(out, record.data(), record.length());
  return 1;
}

int TLVStruct::clear() {
  tag_ = 0;
  encodingSize_ = 0;
  value_.clear();
  return 1;
}

// Writes to record only after both checks pass, so a failed parse leaves it as it was. A stated
// length of 3 needs 11 bytes and returns 11.
unsigned TLVStruct::parse(const ByteArray& bytes, TLVStruct& record) {
  if (bytes.length() <= 7) return 0;
  const unsigned tag = getLE32(bytes.data());
  const unsigned n = getLE32(bytes.data() + 4);
  // The stated length is outside input: sum in 64 bits so it cannot wrap.
  if (static_cast<std::uint64_t>(n) + 8 > bytes.length()) return 0;
  record.tag_ = tag;
  record.value_ = ByteArray(bytes.data() + 8, n);
  record.updateSize();
  return n + 8;
}

TLVStructContainer::TLVStructContainer() : records_(new TLVStruct[kMaxRecords]), count_(0) {}
TLVStructContainer::~TLVStructContainer() { delete[] records_; }

unsigned TLVStructContainer::parseStream(const ByteArray& stream) {
  // Old records are emptied first, so no values of an earlier stream stay behind the new count.
  for (unsigned i = 0; i < count_; ++i) records_[i].clear();
  count_ = 0;
  if (stream.length() <= 8) return 0;
  unsigned offset = 0;
  while (count_ < kMaxRecords && offset < stream.length()) {
    const unsigned used = TLVStruct::parse(stream.sub(offset), records_[count_]);
    // Bytes that form no complete record end the walk; the records before them are kept. A
    // successful parse uses at least 8 bytes, so the loop advances.
    if (used == 0) break;
    ++count_;
    offset += used;
  }
  return count_;
}

int TLVStructContainer::getItem(unsigned index, TLVStruct& record) const {
  if (count_ == 0 || index >= count_) return 0;
  record = records_[index];
  return 1;
}
