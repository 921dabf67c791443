#ifndef TUVK_TLVSTRUCT_H
#define TUVK_TLVSTRUCT_H

#include "ByteArray.h"

// Tag-length-value record: 4-byte little-endian tag, 4-byte little-endian
// value length, then the value.
class TLVStruct {
 public:
  TLVStruct();
  explicit TLVStruct(unsigned tag);
  TLVStruct(const TLVStruct& other);
  TLVStruct& operator=(const TLVStruct& other);
  virtual ~TLVStruct();

  virtual int setValue(const ByteArray& value);
  virtual int appendValue(const ByteArray& extra);
  virtual unsigned getTag() const;
  virtual int setTag(unsigned tag);
  virtual unsigned getLength() const;
  virtual const ByteArray& getValue() const;
  virtual unsigned getEncodingDataSize() const;
  virtual ByteArray getEncodingData() const;

  unsigned getObjectLength(unsigned tag, unsigned length) const;
  // Writes the record into out; 0 when out is null or smaller than the record.
  int Encoding(unsigned char* out, unsigned size) const;
  int clear();

  // Reads the first record of bytes; answers the bytes it occupies, 0 when
  // bytes holds no complete record.
  static unsigned parse(const ByteArray& bytes, TLVStruct& record);

 private:
  void updateSize();

  unsigned tag_;
  ByteArray value_;
  unsigned encodingSize_;
};

class TLVStructContainer {
 public:
  static const unsigned kMaxRecords = 30;

  TLVStructContainer();
  ~TLVStructContainer();
  TLVStructContainer(const TLVStructContainer&) = delete;
  TLVStructContainer& operator=(const TLVStructContainer&) = delete;

  unsigned parseStream(const ByteArray& stream);
  unsigned count() const { return count_; }
  int getItem(unsigned index, TLVStruct& record) const;

 private:
  TLVStruct* records_;
  unsigned count_;
};

#endif
