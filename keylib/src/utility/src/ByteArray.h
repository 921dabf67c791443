/*
 * Declares two owners of a heap block that share one layout: the block, its size and the number of
 * bytes in use. ByteArray copies deeply and reallocates when appends need room, so a pointer from
 * data() must not be kept across a call that changes the object. ByteArrayBuffer keeps its block
 * for life and refuses what does not fit. Editing functions that return int give 1 for success and
 * 0 for refusal, while those returning a reference give no sign of failure.
 */
#ifndef TUVK_BYTEARRAY_H
#define TUVK_BYTEARRAY_H

// Byte strings of the key middleware. Keys, PINs, APDUs, certificates and
// texts travel as ByteArray values; ByteArrayBuffer is the fixed-capacity
// sibling a caller hands down for a result. Both wipe their bytes when cleared
// or destroyed. The index checks (at, operator[]) throw the integer 1; nothing
// else in either class throws.

class ByteArrayBuffer;

class ByteArray {
 public:
  // Has two roles: the searches return it for "not found", and as a count it makes sub and remove
  // run to the end of the value.
  static constexpr unsigned npos = 0xFFFFFFFFu;

  ByteArray();
  ByteArray(const ByteArray& other);
  ByteArray(const unsigned char* bytes, unsigned count);
  ByteArray(const char* text);  // NOLINT: implicit by design, texts convert freely
  ByteArray(unsigned char fill, unsigned count);
  virtual ~ByteArray();

  ByteArray& operator=(const ByteArray& other);
  ByteArray& operator=(const char* text);
  ByteArray& operator=(const ByteArrayBuffer& buffer);
  ByteArray operator+(const ByteArray& other) const;
  ByteArray operator+(const char* text) const;
  ByteArray& operator+=(const ByteArray& other);
  ByteArray& operator+=(const char* text);
  bool operator==(const ByteArray& other) const;
  bool operator!=(const ByteArray& other) const { return !(*this == other); }
  // A null text compares equal to an empty value.
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator<(const ByteArray& other) const;
  unsigned char operator[](unsigned index) const;

  virtual int append(const unsigned char* bytes, unsigned count);
  virtual int append(const char* text);
  virtual int append(const ByteArray& other);
  virtual int append(unsigned char byte);
  virtual int insert(unsigned pos, unsigned char byte);
  virtual int insert(unsigned pos, const ByteArray& other);
  virtual unsigned char at(unsigned index) const;
  virtual int setAt(unsigned pos, unsigned char byte);
  virtual ByteArray& fromNumber(int value, unsigned base);
  virtual int toNumber() const;
  virtual ByteArray& fromDouble(double value, unsigned char decimals);
  virtual double toDouble() const;
  virtual ByteArray byteToString() const;
  virtual ByteArray stringToByte() const;
  virtual unsigned indexOf(unsigned char byte, unsigned from = 0) const;
  virtual unsigned indexOf(const ByteArray& pattern, unsigned from = 0) const;
  virtual unsigned lastIndexOf(unsigned char byte) const;
  virtual unsigned lastIndexOf(const ByteArray& pattern) const;
  virtual int attach(unsigned char* block, unsigned count);
  virtual void clear();
  // Reserves capacity and leaves length() alone, so bytes then written through data() are not
  // counted as content. To fill a value directly, start from ByteArray(fill, count), which sets
  // the length, and write within it.
  virtual int resize(unsigned n);
  virtual ByteArray toUpper() const;
  virtual ByteArray toLower() const;
  virtual bool isEmpty() const;
  virtual int remove(unsigned pos, unsigned count);
  virtual ByteArray& replace(unsigned pos, unsigned count, const ByteArray& with);
  virtual ByteArray& replace(const ByteArray& before, const ByteArray& after);
  virtual ByteArray sub(unsigned pos, unsigned count = npos) const;
  virtual ByteArray left(unsigned n) const;
  virtual ByteArray right(unsigned n) const;
  virtual bool startsWith(const ByteArray& prefix) const;
  virtual bool endsWith(const ByteArray& suffix) const;
  virtual ByteArray& reverse();
  // One less than the block size, because the last byte is kept spare.
  virtual unsigned capacity() const;
  virtual unsigned statistics(char ch) const;
  virtual unsigned count(char ch) const;
  virtual unsigned count(const ByteArray& pattern) const;
  virtual const unsigned char* data() const;
  virtual unsigned length() const;
  virtual ByteArray& trim();
  virtual ByteArray& trimLeft();
  virtual ByteArray& trimRight();
  virtual int resizeBuffer(unsigned n);

  // Writable access to the block for callers that fill a reserved string.
  unsigned char* data() { return block_; }

 private:
  // Room for 64 bytes of content plus the spare byte.
  static constexpr unsigned kDefaultBlockSize = 65;

  void initEmpty(unsigned blockSize);
  bool initCopy(const unsigned char* bytes, unsigned count, unsigned blockSize);
  void release();

  // Never exceeds blockSize_. The two can be equal after attach, and both are 0 with a null block_
  // when no block could be allocated; otherwise at least one spare byte follows the content.
  unsigned length_;
  unsigned blockSize_;
  unsigned char* block_;
};

ByteArray operator+(const char* text, const ByteArray& bytes);

class ByteArrayBuffer {
 public:
  // Together with the spare byte this makes a block of 5120 bytes.
  static constexpr unsigned kDefaultCapacity = 5119;

  ByteArrayBuffer();
  explicit ByteArrayBuffer(unsigned capacity);
  ByteArrayBuffer(const ByteArrayBuffer& other);
  virtual ~ByteArrayBuffer();

  void clear();
  ByteArray toByteArray() const;
  bool isEmpty() const { return length_ == 0; }
  ByteArrayBuffer& operator=(const ByteArrayBuffer& other);
  ByteArrayBuffer& operator=(const ByteArray& bytes);
  unsigned char operator[](unsigned index) const;

  virtual int append(const unsigned char* bytes, unsigned count);
  virtual int append(const ByteArray& bytes);
  virtual const unsigned char* data() const;
  virtual unsigned length() const;
  virtual unsigned capacity() const;

 private:
  // Stays within capacity(), since append refuses anything beyond it and both assignments check
  // the size before clearing.
  unsigned length_;
  unsigned blockSize_;
  unsigned char* block_;
};

// ASCII character helpers of the module.
bool eapIsDigit(int c);
bool eapIsUpper(int c);
bool eapIsLower(int c);
int eapToUpper(int c);
int eapToLower(int c);
unsigned char eapToByte(int c);  // value of a hex digit, 255 for anything else

#endif
