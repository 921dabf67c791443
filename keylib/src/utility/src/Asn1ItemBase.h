#ifndef TUVK_ASN1ITEMBASE_H
#define TUVK_ASN1ITEMBASE_H

#include <vector>

#include "ByteArray.h"

// DER toolkit of the key middleware. An item is one tag-length-value element
// held as its complete encoding, together with its tag number, value length
// and header length. Nothing here throws; results are 1/0 or empty values.

using ByteVector = std::vector<unsigned char>;

// Length octets of the vector writers: 1, 0x81 + 1, 0x82 + 2 or 0x84 + 4
// bytes (the 3-byte form is never written).
ByteVector EncodeLength(unsigned long n);

// Item encoding rule: clears `encoding`, writes identifier, length octets
// (shortest long form, 0x83 included) and the value, reports the header size.
void DerEncoding(unsigned tag, unsigned length, const unsigned char* value,
                 unsigned& headerLength, ByteArray& encoding);

class CAsn1ItemBase {
 public:
  CAsn1ItemBase();
  explicit CAsn1ItemBase(unsigned tag);
  CAsn1ItemBase(const CAsn1ItemBase& other);
  CAsn1ItemBase& operator=(const CAsn1ItemBase& other);
  virtual ~CAsn1ItemBase();

  virtual void setValue(const ByteArray& value);
  virtual int appendValue(const ByteArray& extra);
  virtual unsigned getTag() const;
  virtual int setTag(unsigned tag);
  virtual unsigned getLength() const;
  virtual ByteArray getValue() const;
  virtual unsigned getEncodingDataSize() const;
  virtual ByteArray getEncodingData() const;

  bool isStructEncodeTag(unsigned tag) const;
  ByteVector Encode() const;
  unsigned getObjectLength(unsigned tag, unsigned length) const;
  void EncodingByDER(unsigned char* out, unsigned size) const;

  // Reads the first element of `bytes` into `item`; bytes behind it are
  // ignored. 0 and `item` unchanged on any malformed or truncated header.
  static int dump(const ByteArray& bytes, CAsn1ItemBase& item);
  int parse(const ByteArray& bytes);
  static int dumpRaw(const unsigned char* bytes, unsigned size, CAsn1ItemBase& item);

  // The value octets inside the item's own storage (valid until the item
  // changes); its size is getLength().
  const unsigned char* valueData() const;

 protected:
  unsigned tag_;
  unsigned length_;
  unsigned headerLength_;
  ByteArray encoding_;
  int constructed_;
};

// The elements of a constructed item's value, split in order.
class CAsn1ItemContainer {
 public:
  CAsn1ItemContainer();
  CAsn1ItemContainer(const CAsn1ItemContainer& other);
  CAsn1ItemContainer& operator=(const CAsn1ItemContainer& other);
  ~CAsn1ItemContainer();

  int parse(const ByteArray& value);
  unsigned itemCount() const;
  int getItem(unsigned index, CAsn1ItemBase& item) const;
  void addItem(CAsn1ItemBase& item);
  void clear();

 private:
  std::vector<CAsn1ItemBase> items_;
};

#endif
