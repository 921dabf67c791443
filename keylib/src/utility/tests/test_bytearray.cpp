/*
 * Checks a growable byte string and its fixed-capacity buffer companion, mostly through tables of
 * input and expected result. Content is compared by length and not by terminator, and after many
 * edits the unused rest of the block must read as zero. Refused calls show up as a 0 return, an
 * empty result or a thrown integer 1. The zeroing cases run in a fixture that installs a wipe
 * observer before the test and removes it afterwards; the observer copies regions into a static
 * log, which a test clears just before the step it wants to measure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ByteArray.h"
#include "SecureWipe.h"

namespace {

const unsigned kNpos = ByteArray::npos;

// Copies by length, so zero bytes inside the content survive and a block without a terminator can
// be read as well.
std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// Builds content from raw byte values, for cases with 00 or bytes above 7F that are awkward to
// write as text.
ByteArray bytes(std::initializer_list<unsigned char> list) {
  std::vector<unsigned char> v(list);
  return ByteArray(v.data(), static_cast<unsigned>(v.size()));
}

// Every byte of the block past the content must stay zero.
void expectZeroTail(const ByteArray& b) {
  // The bound includes capacity() because an ordinary block has one byte more than its capacity,
  // and that spare byte acts as the terminator.
  for (unsigned i = b.length(); i <= b.capacity(); ++i) ASSERT_EQ(b.data()[i], 0) << "at " << i;
}

TEST(ByteArrayConstruction, DefaultHoldsSixtyFiveByteZeroedBlock) {
  ByteArray b;
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.capacity(), 64u);
  ASSERT_NE(b.data(), nullptr);
  EXPECT_EQ(b.data()[0], 0);
  EXPECT_TRUE(b.isEmpty());
}

// Null pointers and zero counts fall back to the default 64-byte capacity. Empty text does not: it
// is a valid source of length 0 and gets a block with capacity 0.
TEST(ByteArrayConstruction, Table) {
  struct Case {
    const char* name;
    ByteArray value;
    unsigned length;
    unsigned capacity;
  };
  const unsigned char raw[3] = {1, 2, 3};
  const Case cases[] = {
      {"bytes", ByteArray(raw, 3), 3, 3},
      {"null bytes", ByteArray(static_cast<const unsigned char*>(nullptr), 3), 0, 64},
      {"zero count", ByteArray(raw, 0), 0, 64},
      {"text", ByteArray("abcd"), 4, 4},
      {"empty text", ByteArray(""), 0, 0},
      {"null text", ByteArray(static_cast<const char*>(nullptr)), 0, 64},
      {"fill", ByteArray(static_cast<unsigned char>(0xAA), 5), 5, 5},
      {"fill zero count", ByteArray(static_cast<unsigned char>(0xAA), 0), 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), c.length);
    EXPECT_EQ(c.value.capacity(), c.capacity);
    expectZeroTail(c.value);
  }
}

// Each copy gets its own block, so a write through one must not show in the others.
TEST(ByteArrayConstruction, CopiesAreDeep) {
  ByteArray a("hello");
  ByteArray b(a);
  ByteArray c;
  c = a;
  b.setAt(0, 'J');
  c.setAt(0, 'C');
  EXPECT_EQ(str(a), "hello");
  EXPECT_EQ(str(b), "Jello");
  EXPECT_EQ(str(c), "Cello");
  c = c;  // self-assignment keeps the content
  EXPECT_EQ(str(c), "Cello");
  // Assigning an empty array must leave a usable block behind, so data() stays non-null.
  ByteArray empty;
  c = empty;
  EXPECT_TRUE(c.isEmpty());
  EXPECT_NE(c.data(), nullptr);
}

TEST(ByteArrayGrowth, SixtyFourthByteFitsSixtyFifthDoublesTheBlock) {
  ByteArray b;
  ByteArray chunk(static_cast<unsigned char>('x'), 64);
  // Length 64 equals the capacity, so no new block is needed: the 65-byte block still has its last
  // byte free for the terminator.
  ASSERT_EQ(b.append(chunk), 1);
  EXPECT_EQ(b.capacity(), 64u);
  ASSERT_EQ(b.append(static_cast<unsigned char>('y')), 1);
  EXPECT_EQ(b.capacity(), 130u);  // block of 2 * 65 + 1 bytes
  EXPECT_EQ(b.length(), 65u);
  expectZeroTail(b);
}

TEST(ByteArrayGrowth, AppendOfItselfIsSafe) {
  ByteArray b("abc");
  // Source and target are the same object here, so the source length must be taken before the
  // target's length changes.
  b.append(b);
  b += b;
  EXPECT_EQ(str(b), "abcabcabcabc");
  // The source pointer lies inside the block that growth replaces. The bytes have to be copied
  // before the old block is wiped and released, or the result would end in garbage instead of bc.
  b.append(b.data() + 1, 2);  // a slice of itself while growing
  EXPECT_EQ(str(b), "abcabcabcabcbc");
}

// Raw appends with a null pointer or a zero count return 0. Empty text and an empty array count as
// success and return 1. The content stays ab in all of these.
TEST(ByteArrayGrowth, RefusedAppendsChangeNothing) {
  ByteArray b("ab");
  EXPECT_EQ(b.append(static_cast<const unsigned char*>(nullptr), 3), 0);
  EXPECT_EQ(b.append(reinterpret_cast<const unsigned char*>("x"), 0), 0);
  EXPECT_EQ(b.append(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(b.append(""), 1);
  EXPECT_EQ(b.append(ByteArray()), 1);
  EXPECT_EQ(str(b), "ab");
}

// resize() adjusts the capacity and ignores a smaller request, still returning 1. resizeBuffer()
// does cut the content, but refuses 0 and then keeps what was there.
TEST(ByteArrayGrowth, ResizeReservesButNeverShortens) {
  ByteArray b("abcdef");
  EXPECT_EQ(b.resize(3), 1);
  EXPECT_EQ(str(b), "abcdef");
  EXPECT_EQ(b.resize(100), 1);
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(str(b), "abcdef");
  EXPECT_EQ(b.resizeBuffer(3), 1);  // cuts
  EXPECT_EQ(str(b), "abc");
  EXPECT_EQ(b.resizeBuffer(0), 0);
  EXPECT_EQ(str(b), "abc");
}

TEST(ByteArrayGrowth, AttachedBlockHasNoSpareByteUntilItGrows) {
  // Allocated with new[] and not freed by the test after attach() succeeds, since the array holds
  // the block from then on.
  unsigned char* block = new unsigned char[3]{'x', 'y', 'z'};
  ByteArray b;
  EXPECT_EQ(b.attach(nullptr, 3), 0);
  ASSERT_EQ(b.attach(block, 3), 1);
  EXPECT_EQ(b.length(), 3u);
  // One byte of the block is counted as the spare one, so capacity is 2 while the length is 3.
  // Code that assumes length <= capacity does not hold for attached blocks.
  EXPECT_EQ(b.capacity(), 2u);
  // There is no zero byte after the content, so a conversion that ran until a terminator would
  // read past the block.
  EXPECT_EQ(b.toNumber(), 0);  // reads only the content
  ByteArray copy(b);
  EXPECT_EQ(str(copy), "xyz");
  b.replace(0, 1, ByteArray("Q"));  // same length: must not write past the block
  EXPECT_EQ(str(b), "Qyz");
  // Growth moves the content into an ordinary block with a spare byte, which is why the tail check
  // makes sense from here on.
  b.append(static_cast<unsigned char>('!'));
  EXPECT_EQ(str(b), "Qyz!");
  expectZeroTail(b);
}

// Reading outside the content throws an int with value 1, not a standard exception, so a handler
// for std::exception would miss it. An empty array has no valid index, not even 0.
TEST(ByteArrayAccess, IndexChecksThrowTheIntegerOne) {
  ByteArray empty;
  ByteArray b("abc");
  struct Case {
    const ByteArray* s;
    unsigned index;
    bool throws;
  };
  const Case cases[] = {{&empty, 0, true}, {&empty, 5, true}, {&b, 0, false}, {&b, 2, false},
                        {&b, 3, true},     {&b, kNpos, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    if (c.throws) {
      try {
        (void)c.s->at(c.index);
        // Reached only if at() returns normally, which turns a missing throw into a test failure.
        ADD_FAILURE() << "at() did not throw";
      } catch (int e) {
        EXPECT_EQ(e, 1);
      }
      try {
        (void)(*c.s)[c.index];
        ADD_FAILURE() << "operator[] did not throw";
      } catch (int e) {
        EXPECT_EQ(e, 1);
      }
    } else {
      EXPECT_EQ(c.s->at(c.index), "abc"[c.index]);
      EXPECT_EQ((*c.s)[c.index], "abc"[c.index]);
    }
  }
  // Writing out of range is reported by a 0 return and not by a throw, unlike reading.
  EXPECT_EQ(b.setAt(3, 'x'), 0);
  EXPECT_EQ(b.setAt(2, 'x'), 1);
  EXPECT_EQ(str(b), "abx");
}

TEST(ByteArraySlices, SubLeftRight) {
  const ByteArray s("abcde");
  struct Case {
    unsigned pos, count;
    const char* expected;
  };
  // A count that goes past the end yields an empty result and is not clipped; kNpos means up to
  // the end. The sum 2 + 0xFFFFFFFE is 0 in 32 bits, so a plain check of pos + count against the
  // length would let it through.
  const Case subs[] = {
      {2, 10, ""},          {2, kNpos, "cde"},     {5, kNpos, ""},     {0, 5, "abcde"}, {1, 3, "bcd"},
      {4, 1, "e"},          {5, 0, ""},            {0, 0, ""},
      // 32-bit sums that would wrap around to a small number are refused
      {2, 0xFFFFFFFEu, ""}, {0xFFFFFFF0u, 0x20, ""}, {1, 0xFFFFFFFFu - 1, ""},
  };
  for (const Case& c : subs) {
    SCOPED_TRACE(std::to_string(c.pos) + "," + std::to_string(c.count));
    EXPECT_EQ(str(s.sub(c.pos, c.count)), c.expected);
  }
  // left() and right() differ on too large a count: left(6) of five bytes is empty, right(6)
  // returns all five.
  EXPECT_EQ(str(s.left(6)), "");
  EXPECT_EQ(str(s.right(6)), "abcde");
  EXPECT_EQ(str(s.left(2)), "ab");
  EXPECT_EQ(str(s.right(2)), "de");
  EXPECT_TRUE(s.startsWith("abc"));
  // An empty prefix or suffix does not match, unlike the usual convention for strings.
  EXPECT_FALSE(s.startsWith(""));
  EXPECT_FALSE(s.startsWith("abcdef"));
  EXPECT_TRUE(s.endsWith("de"));
  EXPECT_FALSE(s.endsWith(""));
  EXPECT_TRUE(s.endsWith("abcdef") == false);
}

// An empty pattern is never found and counts as 0. The start offset 0xFFFFFFFF plus a pattern
// length of 2 wraps to 1, so the range check must not rely on that sum.
TEST(ByteArraySearch, IndexOfAndCount) {
  const ByteArray abc("abc");
  EXPECT_EQ(abc.indexOf(ByteArray("abc"), 0), 0u);
  EXPECT_EQ(abc.indexOf(ByteArray("bc"), 1), 1u);
  EXPECT_EQ(abc.indexOf(ByteArray("bc"), 2), kNpos);
  EXPECT_EQ(abc.indexOf(ByteArray(""), 0), kNpos);
  EXPECT_EQ(abc.indexOf(ByteArray("bc"), 0xFFFFFFFFu), kNpos);  // from + length wraps in 32 bits
  EXPECT_EQ(abc.indexOf(ByteArray("c"), 0xFFFFFFFFu), kNpos);
  EXPECT_EQ(abc.indexOf(static_cast<unsigned char>('c'), 1), 2u);
  EXPECT_EQ(abc.indexOf(static_cast<unsigned char>('a'), 3), kNpos);
  const ByteArray abab("abab");
  EXPECT_EQ(abab.lastIndexOf(static_cast<unsigned char>('a')), 2u);
  EXPECT_EQ(abab.lastIndexOf(ByteArray("ab")), 2u);
  EXPECT_EQ(abab.lastIndexOf(ByteArray("ababa")), kNpos);
  EXPECT_EQ(abab.lastIndexOf(static_cast<unsigned char>('z')), kNpos);
  const ByteArray aaaa("aaaa");
  // Matches are counted without overlap: aaaa holds aa twice, at 0 and 2, and not three times.
  EXPECT_EQ(aaaa.count(ByteArray("aa")), 2u);
  EXPECT_EQ(aaaa.count('a'), 4u);
  EXPECT_EQ(aaaa.statistics('a'), 4u);
  EXPECT_EQ(aaaa.count(ByteArray("")), 0u);
  EXPECT_EQ(aaaa.count(ByteArray("aaaaa")), 0u);
  // bytes above 0x7F compare the same whatever the signedness of char
  const ByteArray high = bytes({0x80, 0xFF, 0x80});
  EXPECT_EQ(high.count(static_cast<char>(0x80)), 2u);
}

// A count past the end is clipped here, while sub() refuses it. A position equal to the length is
// refused with an ordinary count but accepted with kNpos, where it removes nothing and returns 1.
TEST(ByteArrayEditing, RemoveTable) {
  struct Case {
    const char* input;
    unsigned pos, count;
    int result;
    const char* expected;
  };
  const Case cases[] = {
      {"abcd", 2, kNpos, 1, "ab"},   {"abcd", 4, 1, 0, "abcd"},   {"abcd", 4, kNpos, 1, "abcd"},
      {"abcd", 5, kNpos, 0, "abcd"}, {"abcd", 1, 2, 1, "ad"},     {"abcd", 1, 10, 1, "a"},
      {"abcd", 0, 0, 1, "abcd"},     {"abcd", 1, 0xFFFFFFFEu, 1, "a"},  // wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.pos) + "," + std::to_string(c.count));
    ByteArray b(c.input);
    EXPECT_EQ(b.remove(c.pos, c.count), c.result);
    EXPECT_EQ(str(b), c.expected);
    // The bytes that moved down leave old content behind the new end; they must be cleared, or
    // removed data would stay readable in the block.
    expectZeroTail(b);
  }
}

TEST(ByteArrayEditing, ReplaceTable) {
  struct Case {
    const char* input;
    const char* before;
    const char* after;
    const char* expected;
  };
  // Covers replacements longer and shorter than the pattern and an empty one. Matching goes left
  // to right without overlap, so aaaa with aa to b gives bb. An empty pattern changes nothing.
  const Case patterns[] = {
      {"abcb", "b", "xy", "axycxy"}, {"abcbd", "b", "xy", "axycxyd"}, {"abcbd", "b", "", "acd"},
      {"abc", "z", "y", "abc"},      {"abc", "", "y", "abc"},          {"aaaa", "aa", "b", "bb"},
  };
  for (const Case& c : patterns) {
    SCOPED_TRACE(std::string(c.input) + " " + c.before + "->" + c.after);
    ByteArray b(c.input);
    b.replace(ByteArray(c.before), ByteArray(c.after));
    EXPECT_EQ(str(b), c.expected);
    expectZeroTail(b);
  }
  struct RangeCase {
    const char* input;
    unsigned pos, count;
    const char* with;
    const char* expected;
  };
  // The range has to end before the last byte and must not be empty. Position 4 with count 2
  // reaches the end of six bytes, so nothing changes, and 1 + 0xFFFFFFFF wraps to 0 and must be
  // refused as well.
  const RangeCase ranges[] = {
      {"abcdef", 1, 2, "XYZW", "aXYZWdef"}, {"abcdef", 1, 3, "Z", "aZef"},    {"abcdef", 1, 2, "", "adef"},
      {"abcdef", 1, 0, "Z", "abcdef"},      {"abcdef", 4, 2, "Z", "abcdef"},  // reaches the end: unchanged
      {"abcdef", 1, 0xFFFFFFFFu, "Z", "abcdef"},                              // 32-bit wrap: unchanged
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.pos) + "," + std::to_string(c.count));
    ByteArray b(c.input);
    b.replace(c.pos, c.count, ByteArray(c.with));
    EXPECT_EQ(str(b), c.expected);
    expectZeroTail(b);
  }
}

TEST(ByteArrayEditing, InsertAndReverse) {
  ByteArray b("ad");
  EXPECT_EQ(b.insert(1, ByteArray("bc")), 1);
  EXPECT_EQ(str(b), "abcd");
  // A position beyond the end is not an error: the byte goes to the end, so index 9 in four bytes
  // acts as an append.
  EXPECT_EQ(b.insert(9, static_cast<unsigned char>('e')), 1);
  EXPECT_EQ(str(b), "abcde");
  // Inserting nothing returns 0, whereas appending an empty array returns 1.
  EXPECT_EQ(b.insert(0, ByteArray()), 0);
  // Inserts the array into itself at 2: ab, then abcde, then cde. The source must be kept intact
  // while the tail is moved out of the way.
  b.insert(2, b);
  EXPECT_EQ(str(b), "ababcdecde");
  EXPECT_EQ(str(ByteArray("abc").reverse()), "cba");
}

TEST(ByteArrayEditing, TrimTable) {
  struct Case {
    const char* input;
    const char* trim;
    const char* left;
    const char* right;
  };
  // Vertical tab and form feed count as white space too. Blanks inside the text stay, and a text
  // made of blanks becomes empty.
  const Case cases[] = {
      {" ", "", "", ""},
      {"\t\r\n", "", "", ""},
      {"  a ", "a", "a ", "  a"},
      {"\v\fa b\f", "a b", "a b\f", "\v\fa b"},
      {"abc", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Each variant starts from its own copy, so that one trim cannot affect the input of the next.
    ByteArray a(c.input), l(c.input), r(c.input);
    EXPECT_EQ(str(a.trim()), c.trim);
    EXPECT_EQ(str(l.trimLeft()), c.left);
    EXPECT_EQ(str(r.trimRight()), c.right);
  }
}

TEST(ByteArrayText, NumbersAndHexTable) {
  struct Case {
    int value;
    unsigned base;
    const char* expected;
  };
  // Negative values are printed as their unsigned 32-bit pattern, in base 10 too: -2 becomes 2^32
  // - 2 = 4294967294. Bases 1 and 17 lie outside the supported range and give empty text.
  const Case numbers[] = {{255, 16, "ff"}, {-1, 16, "ffffffff"}, {5, 1, ""}, {5, 17, ""},
                          {0, 10, "0"},    {5, 2, "101"},        {-2, 10, "4294967294"}};
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.value);
    // The old content proves that fromNumber() replaces the text, also when the base is refused
    // and the result is empty.
    ByteArray b("junk");
    EXPECT_EQ(str(b.fromNumber(c.value, c.base)), c.expected);
  }
  // Leading blanks are skipped and reading stops at the first character that is not a digit. Text
  // without a number gives 0, which looks the same as a real zero.
  EXPECT_EQ(ByteArray("  -42abc").toNumber(), -42);
  EXPECT_EQ(ByteArray("x").toNumber(), 0);
  EXPECT_DOUBLE_EQ(ByteArray("2.5e1").toDouble(), 25.0);
  ByteArray d;
  EXPECT_EQ(str(d.fromDouble(3.14159, 2)), "3.14");
  EXPECT_EQ(str(d.fromDouble(2.0, 0)), "2");

  EXPECT_EQ(str(bytes({0x00, 0xAB}).byteToString()), "00ab");
  EXPECT_EQ(ByteArray("00Ab").stringToByte(), bytes({0x00, 0xAB}));
  // Odd length, non-hex characters and empty text all give an empty array, so a caller cannot tell
  // bad input from empty input.
  for (const char* bad : {"0g", "abc", "", "zz00"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ByteArray(bad).stringToByte().isEmpty());
  }
  const ByteArray high = bytes({0x80, 0xFF, 0x7F});
  EXPECT_EQ(str(high.byteToString()), "80ff7f");
  EXPECT_EQ(high.byteToString().stringToByte(), high);
  // Only ASCII letters change case; the byte C3 passes through as it is.
  EXPECT_EQ(str(ByteArray("aZ9\xC3").toUpper()), "AZ9\xC3");
  EXPECT_EQ(str(ByteArray("aZ9\xC3").toLower()), "az9\xC3");
}

TEST(ByteArrayOperators, ComparisonAndConcatenation) {
  EXPECT_TRUE(ByteArray() == ByteArray(""));
  EXPECT_TRUE(ByteArray() == "");
  EXPECT_TRUE(ByteArray("ab") == "ab");
  EXPECT_TRUE(ByteArray("ab") != "abc");
  // Length is compared before content, so this is not dictionary order. Sorted data or lookups
  // that rely on this operator depend on that rule.
  EXPECT_TRUE(ByteArray("zz") < ByteArray("aaa"));  // shorter first
  EXPECT_TRUE(bytes({0x01}) < bytes({0x80}));       // unsigned bytes
  EXPECT_FALSE(ByteArray("ab") < ByteArray("ab"));
  EXPECT_EQ(str(ByteArray("ab") + "cd"), "abcd");
  EXPECT_EQ(str("xy" + ByteArray("z")), "xyz");
  ByteArray b("1");
  b += ByteArray("2");
  b += "3";
  EXPECT_EQ(str(b), "123");
  b = "new";
  EXPECT_EQ(str(b), "new");
}

// The wipe seam records what was wiped while the memory is still owned.
struct WipeLog {
  // Static because the observer is a plain function pointer and has no object to keep its log in.
  static std::vector<std::vector<unsigned char>> seen;
  static void observe(const void* p, std::size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    // Copies the bytes during the call, since the block may be released as soon as the observer
    // returns.
    seen.emplace_back(c, c + n);
  }
};
std::vector<std::vector<unsigned char>> WipeLog::seen;

class ZeroingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WipeLog::seen.clear();
    setWipeObserver(&WipeLog::observe);
  }
  // Removing the observer keeps later tests from filling the log with their own wipes.
  void TearDown() override { setWipeObserver(nullptr); }
  // Accepts any logged region that is long enough and entirely zero. It cannot tell which object
  // the region belonged to, so the log has to be cleared before the step under test if earlier
  // wipes could match.
  static bool sawZeroedRegionOf(std::size_t atLeast) {
    for (const auto& region : WipeLog::seen) {
      if (region.size() < atLeast) continue;
      bool zero = true;
      for (unsigned char c : region) zero = zero && c == 0;
      if (zero) return true;
    }
    return false;
  }
};

TEST_F(ZeroingTest, ClearWipesContentAndKeepsBlock) {
  ByteArray pin("123456");
  // Remembers the address, because clear() must keep the block. The loop below then reads the six
  // content bytes and the terminator directly from it.
  const unsigned char* block = pin.data();
  pin.clear();
  EXPECT_TRUE(sawZeroedRegionOf(6));
  EXPECT_EQ(pin.data(), block);
  EXPECT_EQ(pin.length(), 0u);
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(block[i], 0);
}

TEST_F(ZeroingTest, DestructionWipesContent) {
  { ByteArray secret("0123456789abcdef"); }
  // The inner scope ends while the observer is still installed, so the wipe done by the destructor
  // is in the log.
  EXPECT_TRUE(sawZeroedRegionOf(16));
}

TEST_F(ZeroingTest, GrowingWipesTheOldBlock) {
  ByteArray key(static_cast<unsigned char>(0x5A), 64);
  // Drops whatever construction logged, so that the region found below must come from the append.
  WipeLog::seen.clear();
  key.append(static_cast<unsigned char>(0x5A));
  // The old block is 64 content bytes plus the spare one. All 65 must be wiped, not just the
  // content, before the memory is given back.
  EXPECT_TRUE(sawZeroedRegionOf(65));
}

TEST_F(ZeroingTest, BufferWipesWholeBlockOnClearAndDestruction) {
  {
    ByteArrayBuffer buffer(16);
    buffer.append(ByteArray("secret"));
    buffer.clear();
    // The content is only 6 bytes, but the buffer wipes its whole block of 16 + 1, so remains of
    // earlier, longer content disappear too.
    EXPECT_TRUE(sawZeroedRegionOf(17));
    // Cleared again, otherwise the wipe from clear() would satisfy the check meant for the
    // destructor.
    WipeLog::seen.clear();
    buffer.append(ByteArray("again"));
  }
  EXPECT_TRUE(sawZeroedRegionOf(17));
}

TEST(ByteArrayBufferTest, FixedCapacity) {
  ByteArrayBuffer def;
  EXPECT_EQ(def.capacity(), 5119u);
  // A requested capacity of 0 selects the default size and does not create an empty buffer.
  EXPECT_EQ(ByteArrayBuffer(0).capacity(), 5119u);
  ByteArrayBuffer b(16);
  EXPECT_EQ(b.capacity(), 16u);
  EXPECT_EQ(b.append(ByteArray(static_cast<unsigned char>('a'), 10)), 1);
  EXPECT_EQ(b.append(ByteArray(static_cast<unsigned char>('b'), 6)), 1);
  EXPECT_EQ(b.length(), 16u);
  // The buffer is exactly full after 10 + 6 bytes. It does not grow, so one more byte is refused
  // and the content stays as it is.
  EXPECT_EQ(b.append(ByteArray(static_cast<unsigned char>('c'), 1)), 0);
  EXPECT_EQ(b.toByteArray(), ByteArray("aaaaaaaaaabbbbbb"));
  // An empty append returns 0 here, the opposite of ByteArray::append, which returns 1.
  EXPECT_EQ(b.append(ByteArray()), 0);
  EXPECT_EQ(b.append(nullptr, 1), 0);
  // a count that would wrap the 32-bit sum is refused
  EXPECT_EQ(b.append(reinterpret_cast<const unsigned char*>("x"), 0xFFFFFFFFu), 0);
  // Even a full buffer keeps a zero byte after its last content byte.
  EXPECT_EQ(b.data()[16], 0);
}

TEST(ByteArrayBufferTest, AssignmentsThatDoNotFitLeaveItUnchanged) {
  ByteArrayBuffer b(16);
  b = ByteArray("previous");
  // Assignment has no result to check, so a source that is too long is dropped silently. Callers
  // have to compare lengths themselves.
  b = ByteArray(static_cast<unsigned char>('x'), 20);
  EXPECT_EQ(b.toByteArray(), ByteArray("previous"));
  ByteArrayBuffer big(32);
  big = ByteArray(static_cast<unsigned char>('y'), 20);
  b = big;
  EXPECT_EQ(b.toByteArray(), ByteArray("previous"));
  ByteArrayBuffer small(8);
  small = ByteArray("short");
  // What counts is the content length and not the capacity of the source. The target keeps its own
  // capacity of 16, which the copy below takes over.
  b = small;
  EXPECT_EQ(b.toByteArray(), ByteArray("short"));
  // The new text is shorter than the old one, so the terminator must move to index 5.
  EXPECT_EQ(b.data()[5], 0);
  ByteArrayBuffer copy(b);
  EXPECT_EQ(copy.capacity(), 16u);
  EXPECT_EQ(copy.toByteArray(), ByteArray("short"));
}

TEST(ByteArrayBufferTest, IndexAndConversion) {
  ByteArrayBuffer b(4);
  try {
    (void)b[0];
    ADD_FAILURE() << "no throw on an empty buffer";
  } catch (int e) {
    EXPECT_EQ(e, 1);
  }
  b = ByteArray("ab");
  EXPECT_EQ(b[1], 'b');
  // Index 2 lies inside the capacity of 4 but past the content, and it is the content length that
  // limits reading.
  EXPECT_THROW((void)b[2], int);
  ByteArray target("a much longer previous value");
  target = b;
  EXPECT_EQ(str(target), "ab");
  // The longer previous value must not remain behind the two new bytes.
  expectZeroTail(target);
  ByteArray tiny("");
  tiny = b;  // block too small: replaced
  EXPECT_EQ(str(tiny), "ab");
}

TEST(CharacterHelpers, Table) {
  EXPECT_TRUE(eapIsDigit('7'));
  EXPECT_FALSE(eapIsDigit('a'));
  EXPECT_TRUE(eapIsUpper('Q'));
  EXPECT_FALSE(eapIsUpper('q'));
  EXPECT_TRUE(eapIsLower('q'));
  EXPECT_EQ(eapToUpper('a'), 'A');
  EXPECT_EQ(eapToUpper('1'), '1');
  EXPECT_EQ(eapToLower('Z'), 'z');
  EXPECT_EQ(eapToByte('f'), 15);
  EXPECT_EQ(eapToByte('B'), 11);
  // 255 marks a character that is not a hex digit and cannot be confused with a real value, which
  // is at most 15.
  EXPECT_EQ(eapToByte('g'), 255);
  EXPECT_EQ(eapToByte(0xC3), 255);
  // As a char, C3 is negative on platforms where char is signed; it must still give 255 and not be
  // used as a negative index or difference.
  EXPECT_EQ(eapToByte(static_cast<char>(0xC3)), 255);
}

}  // namespace
