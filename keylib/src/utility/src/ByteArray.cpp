/*
 * Implements a growable byte string and a fixed-capacity buffer, each owning one heap block
 * described by block_, blockSize_ and length_. Blocks allocated here normally hold one byte more
 * than the capacity and are wiped before they are freed. ByteArray's append overloads end in the
 * pointer-and-count form, which enlarges the block through resizeBuffer; the editing functions
 * either move bytes in place or rebuild the value from copied pieces. A failed block allocation
 * raises no exception and shows only in a 0 return or in the resulting value. Several operations
 * accept a source inside the target's own block and copy it before changing that block.
 */
#include "ByteArray.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "SecureWipe.h"

namespace {

// Largest size a 32-bit blockSize_ can hold. Size sums that could exceed it are formed in 64 bits,
// so they are rejected instead of wrapping to a small number.
const std::uint64_t kMaxBlock = 0xFFFFFFFFull;

// The trailing () zero-fills the block, and nothrow turns exhaustion into nullptr, so callers must
// test the result. Size 0 gives nullptr as well.
unsigned char* allocZeroed(std::uint64_t size) {
  if (size == 0 || size > kMaxBlock) return nullptr;
  return new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]();
}

// A fixed ASCII set, so trimming does not vary with the C locale as std::isspace can.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Tests the whole block, not just the content, because replacing the block invalidates a pointer
// to anywhere in it.
bool pointsInto(const unsigned char* p, const unsigned char* block, unsigned size) {
  return p != nullptr && block != nullptr && p >= block && p < block + size;
}

}  // namespace

// ---- ByteArray: construction and lifetime --------------------------------

void ByteArray::initEmpty(unsigned blockSize) {
  // Overwrites the fields without freeing anything, so it may run only while no block is owned. If
  // the allocation fails the object is an empty value of capacity 0, and a later append can still
  // obtain a block.
  length_ = 0;
  block_ = allocZeroed(blockSize);
  blockSize_ = block_ ? blockSize : 0;
}

// Needs non-null bytes and a count below blockSize, which keeps the spare zero byte after the
// content. On false the object is a valid empty value; the constructors drop this result, so a
// failed copy can be noticed only by its length.
bool ByteArray::initCopy(const unsigned char* bytes, unsigned count, unsigned blockSize) {
  block_ = allocZeroed(blockSize);
  if (block_ == nullptr) {
    initEmpty(kDefaultBlockSize);
    return false;
  }
  blockSize_ = blockSize;
  std::memcpy(block_, bytes, count);
  length_ = count;
  return true;
}

// Wipes blockSize_ bytes rather than length_, which also covers anything written through data()
// past the content. Resetting the fields prevents a second delete[] if no new block follows.
void ByteArray::release() {
  if (block_ != nullptr) {
    secureWipe(block_, blockSize_);
    delete[] block_;
  }
  block_ = nullptr;
  blockSize_ = 0;
  length_ = 0;
}

ByteArray::ByteArray() { initEmpty(kDefaultBlockSize); }

ByteArray::ByteArray(const ByteArray& other) {
  if (other.length_ == 0) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  // Keeps the source's block size, so reserved capacity survives the copy. An attached block of 10
  // bytes holding 10 gets 11 here and so gains the spare byte.
  const unsigned size = other.blockSize_ > other.length_ ? other.blockSize_ : other.length_ + 1;
  if (other.length_ == 0xFFFFFFFFu) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  initCopy(other.block_, other.length_, size);
}

ByteArray::ByteArray(const unsigned char* bytes, unsigned count) {
  if (bytes == nullptr || count == 0 || count == 0xFFFFFFFFu) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  initCopy(bytes, count, count + 1);
}

ByteArray::ByteArray(const char* text) {
  if (text == nullptr) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  const std::size_t len = std::strlen(text);
  if (len >= 0xFFFFFFFFu) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  if (len == 0) {
    // A one-byte block means capacity() is 0, so the first append to this value reallocates.
    initEmpty(1);
    return;
  }
  initCopy(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(len),
           static_cast<unsigned>(len) + 1);
}

ByteArray::ByteArray(unsigned char fill, unsigned count) {
  if (count == 0 || count == 0xFFFFFFFFu) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  block_ = allocZeroed(static_cast<std::uint64_t>(count) + 1);
  if (block_ == nullptr) {
    initEmpty(kDefaultBlockSize);
    return;
  }
  blockSize_ = count + 1;
  std::memset(block_, fill, count);
  length_ = count;
}

ByteArray::~ByteArray() { release(); }

// ---- ByteArray: operators -------------------------------------------------

ByteArray& ByteArray::operator=(const ByteArray& other) {
  if (this == &other) return *this;
  // The copy is made before the old block goes, then its block is taken over and its fields are
  // cleared so that its destructor frees nothing. If the copy could not be allocated, this object
  // ends up empty.
  ByteArray copy(other);
  release();
  length_ = copy.length_;
  blockSize_ = copy.blockSize_;
  block_ = copy.block_;
  copy.block_ = nullptr;
  copy.blockSize_ = 0;
  copy.length_ = 0;
  if (block_ == nullptr) initEmpty(kDefaultBlockSize);
  return *this;
}

ByteArray& ByteArray::operator=(const char* text) {
  // The text may lie in this object's own block, where clear() would wipe it before append could
  // read it.
  if (text != nullptr && pointsInto(reinterpret_cast<const unsigned char*>(text), block_, blockSize_)) {
    ByteArray copy(text);
    clear();
    append(copy);
    return *this;
  }
  clear();
  append(text);
  return *this;
}

ByteArray& ByteArray::operator=(const ByteArrayBuffer& buffer) {
  const unsigned count = buffer.length();
  // A block that is large enough is wiped in full and reused. Otherwise the new one is allocated
  // before the old is released, so a failure leaves the old value in place.
  if (static_cast<std::uint64_t>(blockSize_) < static_cast<std::uint64_t>(count) + 1) {
    unsigned char* fresh = allocZeroed(static_cast<std::uint64_t>(count) + 1);
    if (fresh == nullptr) return *this;
    release();
    block_ = fresh;
    blockSize_ = count + 1;
  } else {
    secureWipe(block_, blockSize_);
  }
  if (count != 0) std::memcpy(block_, buffer.data(), count);
  length_ = count;
  return *this;
}

ByteArray ByteArray::operator+(const ByteArray& other) const {
  ByteArray result(*this);
  result.append(other);
  return result;
}

ByteArray ByteArray::operator+(const char* text) const {
  ByteArray result(*this);
  result.append(text);
  return result;
}

ByteArray operator+(const char* text, const ByteArray& bytes) {
  ByteArray result(text);
  result.append(bytes);
  return result;
}

ByteArray& ByteArray::operator+=(const ByteArray& other) {
  append(other);
  return *this;
}

ByteArray& ByteArray::operator+=(const char* text) {
  append(text);
  return *this;
}

bool ByteArray::operator==(const ByteArray& other) const {
  if (length_ != other.length_) return false;
  return length_ == 0 || std::memcmp(block_, other.block_, length_) == 0;
}

bool ByteArray::operator==(const char* text) const {
  const std::size_t len = text ? std::strlen(text) : 0;
  if (len != length_) return false;
  return len == 0 || std::memcmp(block_, text, len) == 0;
}

// Length decides first and bytes matter only between equal lengths, so "b" sorts before "aa". This
// is a consistent order for sorted containers but not an alphabetical one.
bool ByteArray::operator<(const ByteArray& other) const {
  if (length_ != other.length_) return length_ < other.length_;
  return length_ != 0 && std::memcmp(block_, other.block_, length_) < 0;
}

unsigned char ByteArray::operator[](unsigned index) const { return at(index); }

// ---- ByteArray: growth and appending ----------------------------------------

int ByteArray::resizeBuffer(unsigned n) {
  if (n == 0) return 0;
  // Allocating before releasing means that a failure returns 0 with the content intact.
  unsigned char* fresh = allocZeroed(static_cast<std::uint64_t>(n) + 1);
  if (fresh == nullptr) return 0;
  // A smaller n truncates the content, because this function sets the capacity to exactly n;
  // resize only ever enlarges it.
  const unsigned keep = length_ < n ? length_ : n;
  if (keep != 0) std::memcpy(fresh, block_, keep);
  release();
  block_ = fresh;
  blockSize_ = n + 1;
  length_ = keep;
  return 1;
}

int ByteArray::resize(unsigned n) {
  if (blockSize_ == 0 || capacity() < n) return resizeBuffer(n);
  return 1;
}

int ByteArray::append(const unsigned char* bytes, unsigned count) {
  if (bytes == nullptr || count == 0) return 0;
  if (pointsInto(bytes, block_, blockSize_)) {
    // Appending a slice of ourselves: growing would free the source first.
    ByteArray copy(bytes, count);
    return append(copy.block_, copy.length_);
  }
  // Signed, because an attached block can have length_ equal to blockSize_, which makes the room
  // -1. With 60 bytes in a 65-byte block the room is 4; appending 10 then requests 2 * 70 = 140
  // bytes, leaving space for 70 more before the next reallocation.
  const std::int64_t room = static_cast<std::int64_t>(blockSize_) - length_ - 1;
  if (room < static_cast<std::int64_t>(count)) {
    const std::uint64_t wanted = 2 * (static_cast<std::uint64_t>(length_) + count);
    if (wanted >= kMaxBlock) return 0;
    if (!resizeBuffer(static_cast<unsigned>(wanted))) return 0;
  }
  std::memcpy(block_ + length_, bytes, count);
  length_ += count;
  return 1;
}

int ByteArray::append(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t len = std::strlen(text);
  if (len == 0) return 1;
  if (len >= 0xFFFFFFFFu) return 0;
  return append(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(len));
}

int ByteArray::append(const ByteArray& other) {
  if (other.length_ == 0) return 1;
  return append(other.block_, other.length_);
}

int ByteArray::append(unsigned char byte) { return append(&byte, 1); }

int ByteArray::insert(unsigned pos, unsigned char byte) { return insert(pos, ByteArray(byte, 1)); }

// Rebuilds the value from head, inserted bytes and tail. The pieces are all copied before clear(),
// so other may be this object. A pos at or past the end appends, and an empty other returns 0,
// whereas append returns 1 for it.
int ByteArray::insert(unsigned pos, const ByteArray& other) {
  if (other.length_ == 0) return 0;
  if (pos >= length_) return append(ByteArray(other));
  ByteArray head = left(pos);
  ByteArray middle(other);
  ByteArray tail = sub(pos, npos);
  clear();
  return append(head) && append(middle) && append(tail) ? 1 : 0;
}

// ---- ByteArray: element access --------------------------------------------

unsigned char ByteArray::at(unsigned index) const {
  if (index >= length_) throw 1;
  return block_[index];
}

int ByteArray::setAt(unsigned pos, unsigned char byte) {
  if (pos >= length_) return 0;
  block_[pos] = byte;
  return 1;
}

// ---- ByteArray: numbers and hexadecimal text --------------------------------

ByteArray& ByteArray::fromNumber(int value, unsigned base) {
  clear();
  if (base < 2 || base > 16) return *this;
  static const char kDigits[] = "0123456789abcdef";
  // Negative values are written as their unsigned bit pattern, without a minus sign: -1 in base 16
  // gives "ffffffff". Digits come out lowest first, so 26 in base 16 is collected as "a1" and
  // reversed to "1a". Base 2 needs at most 32 digits, which fits the array.
  unsigned v = static_cast<unsigned>(value);
  char digits[33];
  unsigned n = 0;
  do {
    digits[n++] = kDigits[v % base];
    v /= base;
  } while (v != 0);
  for (unsigned i = 0; i < n / 2; ++i) {
    const char t = digits[i];
    digits[i] = digits[n - 1 - i];
    digits[n - 1 - i] = t;
  }
  append(reinterpret_cast<const unsigned char*>(digits), n);
  return *this;
}

int ByteArray::toNumber() const {
  // The std::string supplies a terminator, which an attached block may lack. atoi stops at the
  // first character that does not belong to the number, so "12ab" gives 12, and text with no
  // leading number gives 0.
  const std::string text(reinterpret_cast<const char*>(block_), length_);
  return std::atoi(text.c_str());
}

ByteArray& ByteArray::fromDouble(double value, unsigned char decimals) {
  char format[16];
  std::snprintf(format, sizeof format, "%%.%df", static_cast<int>(decimals));
  // A dry run with a null buffer measures the text: 3.14159 with 2 decimals uses the format "%.2f"
  // and needs 4 characters, so the string below gets 5 with the terminator. The decimal separator
  // follows the C locale.
  const int needed = std::snprintf(nullptr, 0, format, value);
  clear();
  if (needed <= 0) return *this;
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, value);
  append(text.c_str());
  return *this;
}

double ByteArray::toDouble() const {
  const std::string text(reinterpret_cast<const char*>(block_), length_);
  return std::atof(text.c_str());
}

ByteArray ByteArray::byteToString() const {
  ByteArray result;
  if (length_ == 0) return result;
  if (2 * static_cast<std::uint64_t>(length_) >= kMaxBlock) return result;
  // Reserving the full size first spares the appends below from reallocating. Each byte gives two
  // digits, high half first: 0x1F becomes "1f".
  if (!result.resize(2 * length_)) return result;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < length_; ++i) {
    const unsigned char pair[2] = {static_cast<unsigned char>(kHex[block_[i] >> 4]),
                                   static_cast<unsigned char>(kHex[block_[i] & 0x0F])};
    result.append(pair, 2);
  }
  return result;
}

// Reverses byteToString and takes digits of either case. An odd length or a character that is not
// a hex digit gives an empty value, which the caller cannot tell from the conversion of an empty
// one.
ByteArray ByteArray::stringToByte() const {
  ByteArray result;
  if (length_ == 0 || length_ % 2 != 0) return result;
  result.resize(length_ / 2 + 1);
  for (unsigned i = 0; i < length_; i += 2) {
    const unsigned char hi = eapToByte(block_[i]);
    const unsigned char lo = eapToByte(block_[i + 1]);
    if (hi == 255 || lo == 255) return ByteArray();
    result.append(static_cast<unsigned char>((hi << 4) | lo));
  }
  return result;
}

// ---- ByteArray: searching -----------------------------------------------------

unsigned ByteArray::indexOf(unsigned char byte, unsigned from) const {
  for (unsigned i = from; i < length_; ++i)
    if (block_[i] == byte) return i;
  return npos;
}

unsigned ByteArray::indexOf(const ByteArray& pattern, unsigned from) const {
  if (length_ == 0 || pattern.length_ == 0) return npos;
  // The 64-bit sum keeps a large from from wrapping past the check. It also lets count continue
  // from the very end of the value.
  if (static_cast<std::uint64_t>(from) + pattern.length_ > length_) return npos;
  for (unsigned p = from; p + pattern.length_ <= length_; ++p)
    if (std::memcmp(block_ + p, pattern.block_, pattern.length_) == 0) return p;
  return npos;
}

unsigned ByteArray::lastIndexOf(unsigned char byte) const {
  for (unsigned i = length_; i > 0; --i)
    if (block_[i - 1] == byte) return i - 1;
  return npos;
}

unsigned ByteArray::lastIndexOf(const ByteArray& pattern) const {
  if (length_ == 0 || pattern.length_ == 0 || pattern.length_ > length_) return npos;
  // p stays one above the offset tested, so the loop can stop at 0 without the unsigned counter
  // wrapping. Length 5 and a pattern of 2 test offsets 3 down to 0.
  for (unsigned p = length_ - pattern.length_ + 1; p > 0; --p)
    if (std::memcmp(block_ + p - 1, pattern.block_, pattern.length_) == 0) return p - 1;
  return npos;
}

unsigned ByteArray::statistics(char ch) const { return count(ch); }

unsigned ByteArray::count(char ch) const {
  const unsigned char wanted = static_cast<unsigned char>(ch);
  unsigned n = 0;
  for (unsigned i = 0; i < length_; ++i)
    if (block_[i] == wanted) ++n;
  return n;
}

unsigned ByteArray::count(const ByteArray& pattern) const {
  if (pattern.length_ == 0 || pattern.length_ > length_) return 0;
  unsigned n = 0;
  unsigned from = 0;
  for (;;) {
    const unsigned at = indexOf(pattern, from);
    if (at == npos) return n;
    ++n;
    // Stepping over the whole match means matches do not overlap: "aa" is counted twice in "aaaa"
    // and once in "aaa". The replace overload for patterns steps the same way, so its size
    // calculation agrees with its copying.
    from = at + pattern.length_;
  }
}

// An empty prefix gives false. So does one longer than the value, since left() then returns an
// empty value.
bool ByteArray::startsWith(const ByteArray& prefix) const {
  return prefix.length_ != 0 && prefix == left(prefix.length_);
}

bool ByteArray::endsWith(const ByteArray& suffix) const {
  return suffix.length_ != 0 && suffix == right(suffix.length_);
}

// ---- ByteArray: editing ---------------------------------------------------------

int ByteArray::attach(unsigned char* block, unsigned count) {
  if (block == nullptr || count == 0) return 0;
  if (block == block_) return 0;
  // From here on the object owns the block and frees it with delete[], so it must come from new
  // unsigned char[]. No spare byte is assumed: capacity() reports count - 1, and no zero need
  // follow the content. A 0 return takes nothing over.
  release();
  block_ = block;
  blockSize_ = count;
  length_ = count;
  return 1;
}

void ByteArray::clear() {
  // Only the content is wiped and the block is kept for reuse, so the capacity does not change.
  secureWipe(block_, length_);
  length_ = 0;
}

int ByteArray::remove(unsigned pos, unsigned count) {
  if (count == npos && pos == length_) return 1;
  if (pos >= length_) return 0;
  if (count == npos || static_cast<std::uint64_t>(pos) + count >= length_) {
    secureWipe(block_ + pos, length_ - pos);
    length_ = pos;
    return 1;
  }
  if (count == 0) return 1;
  // Removing 3 bytes at 2 from "abcdefg" moves the 2-byte tail "fg" down to give "abfg", then
  // wipes the 3 vacated bytes at offsets 4 to 6.
  const unsigned tail = length_ - pos - count;
  std::memmove(block_ + pos, block_ + pos + count, tail);
  secureWipe(block_ + length_ - count, count);
  length_ -= count;
  return 1;
}

ByteArray& ByteArray::replace(unsigned pos, unsigned count, const ByteArray& with) {
  if (count == 0 || static_cast<std::uint64_t>(pos) + count >= length_) return *this;
  if (&with == this) return replace(pos, count, ByteArray(with));
  const std::uint64_t newLength = static_cast<std::uint64_t>(length_) - count + with.length_;
  if (newLength >= kMaxBlock) return *this;
  // Enlarging must come first because it changes block_, and the tail must move before the new
  // bytes overwrite it. Replacing 2 bytes at 1 in "abcdef" by "WXYZ" gives a newLength of 8 and
  // moves "def" from offset 3 to 5.
  if (with.length_ > count && !resize(static_cast<unsigned>(newLength))) return *this;
  const unsigned tail = length_ - pos - count;
  std::memmove(block_ + pos + with.length_, block_ + pos + count, tail);
  if (with.length_ != 0) std::memcpy(block_ + pos, with.block_, with.length_);
  if (newLength < length_) secureWipe(block_ + newLength, length_ - newLength);
  length_ = static_cast<unsigned>(newLength);
  if (length_ < blockSize_) block_[length_] = 0;
  return *this;
}

ByteArray& ByteArray::replace(const ByteArray& before, const ByteArray& after) {
  const unsigned occurrences = count(before);
  if (occurrences == 0) return *this;
  // Copies are taken before clear() because before or after may be this very object.
  const ByteArray old(*this);
  const ByteArray pattern(before);
  const ByteArray replacement(after);
  // Replacing "X" by "yz" in "aXbX" gives 4 + (2 - 1) * 2 = 6. The arithmetic is signed because a
  // replacement shorter than the pattern makes the difference negative.
  const std::int64_t wanted = static_cast<std::int64_t>(old.length_) +
      (static_cast<std::int64_t>(replacement.length_) - pattern.length_) * occurrences;
  if (wanted >= static_cast<std::int64_t>(kMaxBlock)) return *this;
  clear();
  if (wanted > 0) resize(static_cast<unsigned>(wanted));
  unsigned from = 0;
  for (;;) {
    const unsigned at = old.indexOf(pattern, from);
    if (at == npos) break;
    if (at > from) append(old.block_ + from, at - from);
    append(replacement);
    from = at + pattern.length_;
  }
  if (from < old.length_) append(old.block_ + from, old.length_ - from);
  return *this;
}

ByteArray& ByteArray::reverse() {
  // j is one past the right-hand byte, so an empty value never forms the index -1, and a middle
  // byte stays where it is.
  for (unsigned i = 0, j = length_; i + 1 < j; ++i, --j) {
    const unsigned char t = block_[i];
    block_[i] = block_[j - 1];
    block_[j - 1] = t;
  }
  return *this;
}

ByteArray& ByteArray::trimLeft() {
  unsigned n = 0;
  while (n < length_ && isSpace(block_[n])) ++n;
  if (n != 0) remove(0, n);
  return *this;
}

ByteArray& ByteArray::trimRight() {
  unsigned end = length_;
  while (end > 0 && isSpace(block_[end - 1])) --end;
  if (end < length_) remove(end, npos);
  return *this;
}

// The result does not depend on the order, but cutting the right end first leaves trimLeft fewer
// bytes to move.
ByteArray& ByteArray::trim() {
  trimRight();
  return trimLeft();
}

// ---- ByteArray: copies ------------------------------------------------------------

ByteArray ByteArray::toUpper() const {
  // Only ASCII letters change; bytes of 0x80 and above pass through, so UTF-8 text stays well
  // formed.
  ByteArray result(*this);
  for (unsigned i = 0; i < result.length_; ++i)
    result.block_[i] = static_cast<unsigned char>(eapToUpper(result.block_[i]));
  return result;
}

ByteArray ByteArray::toLower() const {
  ByteArray result(*this);
  for (unsigned i = 0; i < result.length_; ++i)
    result.block_[i] = static_cast<unsigned char>(eapToLower(result.block_[i]));
  return result;
}

// A range that runs past the end gives an empty value, not a shortened one.
ByteArray ByteArray::sub(unsigned pos, unsigned count) const {
  if (pos >= length_) return ByteArray();
  if (count == npos) return ByteArray(block_ + pos, length_ - pos);
  if (static_cast<std::uint64_t>(pos) + count > length_) return ByteArray();
  return ByteArray(block_ + pos, count);
}

ByteArray ByteArray::left(unsigned n) const { return sub(0, n); }

// Treats an oversized n differently from left: for "abcd", left(9) is empty while right(9) is the
// whole value.
ByteArray ByteArray::right(unsigned n) const {
  if (n < length_) return ByteArray(block_ + length_ - n, n);
  return ByteArray(*this);
}

bool ByteArray::isEmpty() const { return length_ == 0; }
unsigned ByteArray::capacity() const { return blockSize_ == 0 ? 0 : blockSize_ - 1; }
const unsigned char* ByteArray::data() const { return block_; }
unsigned ByteArray::length() const { return length_; }

// ---- ByteArrayBuffer ------------------------------------------------------------------

ByteArrayBuffer::ByteArrayBuffer() : ByteArrayBuffer(kDefaultCapacity) {}

ByteArrayBuffer::ByteArrayBuffer(unsigned capacity) : length_(0) {
  // Neither value is usable as given: 0 would hold nothing, and adding the spare byte to
  // 0xFFFFFFFF exceeds the block limit.
  if (capacity == 0 || capacity == 0xFFFFFFFFu) capacity = kDefaultCapacity;
  block_ = allocZeroed(static_cast<std::uint64_t>(capacity) + 1);
  if (block_ == nullptr) {
    // No room could be had: a buffer that accepts nothing.
    block_ = allocZeroed(1);
    capacity = 0;
  }
  blockSize_ = block_ ? capacity + 1 : 0;
}

// Takes over the source's capacity, not just its length, so the copy accepts as much. A source of
// capacity 0 yields the default capacity instead.
ByteArrayBuffer::ByteArrayBuffer(const ByteArrayBuffer& other) : ByteArrayBuffer(other.capacity()) {
  append(other.block_, other.length_);
}

ByteArrayBuffer::~ByteArrayBuffer() {
  secureWipe(block_, blockSize_);
  delete[] block_;
}

void ByteArrayBuffer::clear() {
  secureWipe(block_, blockSize_);
  length_ = 0;
}

ByteArray ByteArrayBuffer::toByteArray() const { return ByteArray(block_, length_); }

ByteArrayBuffer& ByteArrayBuffer::operator=(const ByteArrayBuffer& other) {
  // A source that does not fit leaves the old content in place. The operator returns *this either
  // way, so a caller who needs to know must compare lengths or capacity.
  if (this == &other || other.length_ > capacity()) return *this;
  clear();
  append(other.block_, other.length_);
  return *this;
}

ByteArrayBuffer& ByteArrayBuffer::operator=(const ByteArray& bytes) {
  if (bytes.length() > capacity()) return *this;
  // clear() would wipe a source lying in this block, so it is copied first; the copy has its own
  // block, and the nested assignment then takes the path below.
  if (pointsInto(bytes.data(), block_, blockSize_)) {
    const ByteArray copy(bytes);
    return *this = copy;
  }
  clear();
  append(bytes);
  return *this;
}

unsigned char ByteArrayBuffer::operator[](unsigned index) const {
  if (index >= length_) throw 1;
  return block_[index];
}

int ByteArrayBuffer::append(const unsigned char* bytes, unsigned count) {
  if (bytes == nullptr || count == 0) return 0;
  // All or nothing: a piece that does not fit is refused whole, and the content stays as it was.
  if (static_cast<std::uint64_t>(length_) + count > capacity()) return 0;
  // memmove allows a slice of this buffer as the source. The block is never replaced here, so no
  // temporary copy is needed.
  std::memmove(block_ + length_, bytes, count);
  length_ += count;
  return 1;
}

int ByteArrayBuffer::append(const ByteArray& bytes) { return append(bytes.data(), bytes.length()); }

const unsigned char* ByteArrayBuffer::data() const { return block_; }
unsigned ByteArrayBuffer::length() const { return length_; }
unsigned ByteArrayBuffer::capacity() const { return blockSize_ == 0 ? 0 : blockSize_ - 1; }

// ---- character helpers ----------------------------------------------------------------

bool eapIsDigit(int c) { return c >= '0' && c <= '9'; }
bool eapIsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool eapIsLower(int c) { return c >= 'a' && c <= 'z'; }
int eapToUpper(int c) { return eapIsLower(c) ? c - 'a' + 'A' : c; }
int eapToLower(int c) { return eapIsUpper(c) ? c - 'A' + 'a' : c; }

unsigned char eapToByte(int c) {
  if (eapIsDigit(c)) return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 255;
}
