/*
 * Adds and strips padding in the caller's own buffer. The mode selects either a block-cipher fill
 * or a row of kRsaModes, and that row drives both directions for RSA blocks. Adding builds the
 * block and reverses it as the last step; stripping reverses a private copy and checks it, so the
 * caller's buffer changes only when the block is accepted.
 */
#include "ZQPadding.h"

#include <cstdlib>
#include <cstring>

#include "DigestInfoPrefixes.h"
#include "SecureWipe.h"

namespace {

// One row per RSA mode. A null prefix means the payload follows the separator directly;
// digestLength is applied only when stripping.
struct RsaMode {
  short mode;
  unsigned char type;
  unsigned char filler;
  const unsigned char* prefix;
  int prefixLength;
  int digestLength;  // 0: any payload length
};

const RsaMode kRsaModes[] = {
    {ZQ_PAD_SHA1, 0x01, 0xFF, SHA1OID, sizeof(SHA1OID), 20},
    {ZQ_PAD_MD5, 0x01, 0xFF, MD5OID, sizeof(MD5OID), 16},
    {ZQ_PAD_MD2, 0x01, 0xFF, MD2OID, sizeof(MD2OID), 16},
    {ZQ_PAD_TYPE1_RAW, 0x01, 0xFF, nullptr, 0, 0},
    {ZQ_PAD_SHA256, 0x01, 0xFF, SHA256OID, sizeof(SHA256OID), 32},
    {ZQ_PAD_SHA384, 0x01, 0xFF, SHA384OID, sizeof(SHA384OID), 48},
    {ZQ_PAD_SHA512, 0x01, 0xFF, SHA512OID, sizeof(SHA512OID), 64},
    {ZQ_PAD_PIN_BLOCK, 0x02, 0x80, nullptr, 0, 0},
};

// A raw type-1 block must carry at least nine 0xFF bytes: separator at 11 or later.
const int kRawType1MinSeparator = 11;

const RsaMode* findRsaMode(short mode) {
  for (const RsaMode& m : kRsaModes) {
    if (m.mode == mode) return &m;
  }
  return nullptr;
}

// A heap copy of a block that is wiped before it is freed (PIN blocks pass here).
class BlockCopy {
 public:
  // At least one byte is requested because malloc(0) may return null, which ok() would take for a
  // lack of memory.
  BlockCopy(const unsigned char* from, std::size_t n) : n_(n), p_(static_cast<unsigned char*>(std::malloc(n ? n : 1))) {
    if (p_ && n) std::memcpy(p_, from, n);
  }
  ~BlockCopy() {
    if (p_) {
      secureWipe(p_, n_);
      std::free(p_);
    }
  }
  // A copied object would wipe and free the same memory twice.
  BlockCopy(const BlockCopy&) = delete;
  BlockCopy& operator=(const BlockCopy&) = delete;
  bool ok() const { return p_ != nullptr; }
  unsigned char* get() { return p_; }

 private:
  std::size_t n_;
  unsigned char* p_;
};

// Layout before the reversal: 00, type, filler, 00, prefix, data. With k = 128, n = 20 and no
// prefix, the separator is at 107 and the filler covers 2 to 106.
void addRsaPadding(unsigned char* block, int n, int k, const RsaMode& m) {
  // The 3 counts the leading zero, the type byte and the separator; the filler may be empty.
  if (n < 0 || n + m.prefixLength + 3 > k) return;  // does not fit the block
  // The data lies at the start of the block, where the header and filler are about to be written,
  // so it is saved first.
  BlockCopy data(block, static_cast<std::size_t>(n));
  if (!data.ok()) return;
  block[0] = 0x00;
  block[1] = m.type;
  std::memset(block + 2, m.filler, static_cast<std::size_t>(k - 2));
  block[k - n - m.prefixLength - 1] = 0x00;
  if (m.prefixLength > 0) std::memcpy(block + k - n - m.prefixLength, m.prefix, static_cast<std::size_t>(m.prefixLength));
  if (n > 0) std::memcpy(block + k - n, data.get(), static_cast<std::size_t>(n));
  ZQ_ByteRev(block, static_cast<std::size_t>(k));
}

void addBlockCipherPadding(unsigned char* block, int n, int blockSize) {
  if (n < 0) return;
  // At least one byte is added: 5 bytes with block size 8 get three bytes of value 3, and 8 bytes
  // get a whole block of eights.
  const int m = blockSize - n % blockSize;
  std::memset(block + n, m, static_cast<std::size_t>(m));
}

}  // namespace

extern "C" void ZQ_AddPadding(unsigned char* block, short dataLength, short blockLength, short mode, void* unused,
                              short unusedValue) {
  (void)unused;
  (void)unusedValue;
  if (block == nullptr) return;
  // The two block-cipher modes have no row in kRsaModes, which is why ZQ_DelPadding answers -1 for
  // them.
  if (mode == ZQ_PAD_PKCS5_8) {
    addBlockCipherPadding(block, dataLength, 8);
    return;
  }
  if (mode == ZQ_PAD_PKCS7_16) {
    addBlockCipherPadding(block, dataLength, 16);
    return;
  }
  const RsaMode* m = findRsaMode(mode);
  if (m != nullptr) addRsaPadding(block, dataLength, blockLength, *m);
}

extern "C" int ZQ_DelPadding(unsigned char* block, short blockLength, short* payloadLength, short mode) {
  const RsaMode* m = findRsaMode(mode);
  if (m == nullptr || block == nullptr || payloadLength == nullptr || blockLength < 2) return -1;
  const int k = blockLength;
  BlockCopy copy(block, static_cast<std::size_t>(k));
  if (!copy.ok()) return -1;
  unsigned char* b = copy.get();
  ZQ_ByteRev(b, static_cast<std::size_t>(k));
  if (b[0] != 0x00 || b[1] != m->type) return -1;

  int separator = 2;
  if (m->type == 0x02) {
    // The filler is not examined: the first zero byte ends it.
    while (separator < k && b[separator] != 0x00) ++separator;
  } else {
    while (separator < k && b[separator] == 0xFF) ++separator;
    // In type 1, nothing but 0xFF may stand before the zero separator.
    if (separator < k && b[separator] != 0x00) return -1;
  }
  // No separator was found, so there is no payload to locate.
  if (separator >= k) return -1;

  int payloadStart = separator + 1;
  int payloadSize = k - payloadStart;
  if (m->prefix != nullptr) {
    // The prefix and digest must fill the block exactly to its end; extra bytes on either side are
    // refused.
    if (k - separator != 1 + m->prefixLength + m->digestLength) return -1;
    if (std::memcmp(b + payloadStart, m->prefix, static_cast<std::size_t>(m->prefixLength)) != 0) return -1;
    payloadStart += m->prefixLength;
    payloadSize = m->digestLength;
  } else if (m->mode == ZQ_PAD_TYPE1_RAW && separator < kRawType1MinSeparator) {
    return -1;
  }

  if (payloadSize > 0) std::memcpy(block, b + payloadStart, static_cast<std::size_t>(payloadSize));
  *payloadLength = static_cast<short>(payloadSize);
  return 0;
}

extern "C" void ZQ_ByteRev(unsigned char* bytes, size_t length) {
  if (bytes == nullptr) return;
  // Comparing i + 1 with j keeps length 0 from underflowing. For length 5 it swaps 0 with 4 and 1
  // with 3, and the middle byte stays.
  for (size_t i = 0, j = length; i + 1 < j; ++i) {
    --j;
    const unsigned char t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}
