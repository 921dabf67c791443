// The client's encrypted local files (SM4-ECB, PKCS#7 padding, client file
// key), SM3 digest texts and the client serial.
#include "Utility.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "ClientDefine.h"
#include "DetailedLog.h"
#include "ReplaceFile.h"
#include "ovisa.h"

namespace {

const int kKeyLength = 16;
const int kDigestLength = 32;

// The client file key as 16 bytes; wiped by the destructor.
class FileKey {
 public:
  FileKey() {
    const char* hex = CLIENT_FILE_KEY;
    CUtility::HexStrToBin(reinterpret_cast<const unsigned char*>(hex), static_cast<int>(strlen(hex)), bytes_);
  }
  // Writing through a volatile pointer keeps the compiler from dropping the wipe as a dead store
  // to an object about to vanish.
  ~FileKey() {
    volatile unsigned char* p = bytes_;
    for (int i = 0; i < kKeyLength; ++i) p[i] = 0;
  }
  unsigned char* data() { return bytes_; }

 private:
  unsigned char bytes_[kKeyLength] = {0};
};

// True for a path of any type, folders included; ReadWholeFile is what insists on a regular file.
bool PathExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

bool ReadWholeFile(const char* path, std::string& data) {
  // A folder opens like a file but throws on the first read.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  return !in.bad();
}

// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers can test for a
// negative value.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool CUtility::HexStrToBin(const unsigned char* in, int len, unsigned char* out) {
  if (in == nullptr || out == nullptr || len <= 0 || len % 2 != 0) return false;
  for (int i = 0; i < len; i += 2) {
    const int hi = HexValue(in[i]);
    const int lo = HexValue(in[i + 1]);
    // Decoding stops at the first pair with a non-hex character; bytes already stored stay in out,
    // and the rest of out is left untouched.
    if (hi < 0 || lo < 0) break;
    // The first digit is the high half: '4' and 'a' give (4 << 4) | 10 = 0x4A.
    out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
  }
  return false;
}

// Writes exactly 2 * len upper-case digits and no terminating zero, so out needs that much room
// and callers must pass the length on themselves. The byte 0x4A becomes "4A".
void CUtility::BinToHexStr(const unsigned char* in, int len, unsigned char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < len; ++i) {
    out[2 * i] = static_cast<unsigned char>(kDigits[in[i] >> 4]);
    out[2 * i + 1] = static_cast<unsigned char>(kDigits[in[i] & 0x0F]);
  }
}

char* CUtility::ReadFromFile(char* pszFileName, int& nLength) {
  nLength = 0;
  if (!PathExists(pszFileName)) {
    FLOW_LOG(LOG_ERROR, "文件: %s不存在", pszFileName ? pszFileName : "");
    return nullptr;
  }
  std::string cipher;
  // The cipher call takes its length as an int, so a file too large for one is refused before the
  // cast below could overflow.
  if (!ReadWholeFile(pszFileName, cipher) || cipher.size() > static_cast<size_t>(INT_MAX)) {
    FLOW_LOG(LOG_ERROR, "文件打开失败!");
    return nullptr;
  }
  FileKey key;
  unsigned char* plain = nullptr;
  const int result = SM4Decrypt(key.data(), kKeyLength, reinterpret_cast<unsigned char*>(&cipher[0]),
                                static_cast<int>(cipher.size()), &plain);
  // A zero result counts as failure too, so a caller gets either at least one byte or null with
  // nLength still 0.
  if (result <= 0) {
    free(plain);
    FLOW_LOG(LOG_ERROR, "文件解密失败：%s，errorcode：%d", pszFileName, result);
    return nullptr;
  }
  nLength = result;
  return reinterpret_cast<char*>(plain);
}

// The file is replaced whole (temporary file and rename): two writers at
// once or a crash mid-write leave one complete file, never a mix.
int CUtility::WriteToFile(char* pszFileName, char* pszData, int nLength) {
  if (pszFileName == nullptr || nLength < 0) return 0;
  // Empty data bypasses the cipher and leaves an empty file. The 1 only signals success here,
  // since 0 would read as a failure.
  if (nLength == 0) return ReplaceFileContents(pszFileName, std::string()) ? 1 : 0;
  FileKey key;
  unsigned char* cipher = nullptr;
  const int length = SM4Encrypt(key.data(), kKeyLength, reinterpret_cast<unsigned char*>(pszData), nLength, &cipher);
  if (length < 0 || cipher == nullptr) {
    free(cipher);
    return 0;
  }
  // The length is passed explicitly because ciphertext may contain zero bytes.
  const bool written = ReplaceFileContents(pszFileName, std::string(reinterpret_cast<char*>(cipher), length));
  free(cipher);
  // This is the ciphertext length, padding included: 20 bytes of data give 32, and 16 also give
  // 32, as PKCS#7 adds a whole block to data that fills its last one.
  return written ? length : 0;
}

// Reads the whole file into memory and returns its SM3 digest as 64 upper-case hex digits, or an
// empty string when the file is missing, unreadable or cannot be hashed.
std::string CUtility::CalDigest(std::string strFileName) {
  if (!PathExists(strFileName.c_str())) return std::string();
  std::string data;
  if (!ReadWholeFile(strFileName.c_str(), data)) return std::string();
  unsigned char md[kDigestLength];
  if (SM3Hash(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, kDigestLength) != 1)
    return std::string();
  unsigned char hex[2 * kDigestLength];
  BinToHexStr(md, kDigestLength, hex);
  return std::string(reinterpret_cast<char*>(hex), sizeof hex);
}

std::string CUtility::CalDigest(unsigned char* pszPlainText, int ilength) {
  if (ilength < 0 || (pszPlainText == nullptr && ilength > 0)) return std::string();
  // Null with length 0 is accepted as the empty message; this byte gives the hash function a valid
  // pointer, though none of it is read.
  static const unsigned char kEmpty = 0;
  unsigned char md[kDigestLength];
  if (SM3Hash(pszPlainText ? pszPlainText : &kEmpty, static_cast<size_t>(ilength), md, kDigestLength) != 1)
    return std::string();
  unsigned char hex[2 * kDigestLength];
  BinToHexStr(md, kDigestLength, hex);
  return std::string(reinterpret_cast<char*>(hex), sizeof hex);
}

// The comparison is of exact text, and CalDigest writes upper-case digits, so the same digest in
// lower case does not match.
bool CUtility::CompareFileDigest(std::string strFileName, std::string strDigest) {
  return CalDigest(strFileName) == strDigest;
}

// Hashes the digest text of "localinfo" followed by a fixed text and the bank number. The serial
// therefore changes with the file's contents, and altering the fixed text or the order would give
// every client a new one. The file is looked up in the current directory.
std::string CUtility::GetClientSNex() {
  if (!IsFileExist("localinfo")) return std::string();
  std::string text = CalDigest(std::string("localinfo"));
  text += "Marovia网银客户端";
  text += BANK_NUMBER;
  return CalDigest(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
}
