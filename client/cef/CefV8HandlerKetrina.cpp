// The page's encryption functions (rows 16-21 of the page object): texts
// in, libketrina's result or its error as text out. Plain and cipher texts
// never reach a log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "CefV8HandlerEx.h"
#include "DetailedLog.h"
#include "Utility.h"

namespace {

const std::string& Arg(const CefV8ValueList& arguments, size_t nIndex) { return arguments[nIndex].GetStringValue(); }

// The table's entry for failed memory allocation, so a missing buffer is reported like an error of
// the library itself.
constexpr int kNoMemory = -16;

// A zeroed output buffer one byte longer than the room the library may
// fill, so a full result stays zero-terminated. The room is computed in 64
// bits; one that does not fit the library's int or cannot be allocated
// gives no buffer.
class OutputRoom {
 public:
  explicit OutputRoom(size_t nInput) {
    const uint64_t n = nInput;
    // The input plus half of it plus 450 bytes: 100 bytes of input give 100 + 200 + 300 = 600, and
    // an empty input still gets 450.
    const uint64_t nRoom = n + (n + 300) / 2 + 300;
    // Leaving early keeps data() null and room() 0; callers must test data() before they pass the
    // buffer on.
    if (nRoom >= static_cast<uint64_t>(std::numeric_limits<int>::max())) return;
    m_pBuffer.reset(new (std::nothrow) char[nRoom + 1]);
    if (m_pBuffer == nullptr) return;
    memset(m_pBuffer.get(), 0, nRoom + 1);
    m_nRoom = static_cast<int>(nRoom);
  }
  char* data() { return m_pBuffer.get(); }
  int room() const { return m_nRoom; }

 private:
  std::unique_ptr<char[]> m_pBuffer;
  int m_nRoom = 0;
};

}  // namespace

std::string KetrinaErrcodeToString(int nCode) {
  // The position is the code: -1 is the first text and -20 the last. Inserting or reordering
  // entries would shift the meaning of the codes after them.
  static const char* const kTexts[] = {
      "加密原文为空",     "密文指针为空",     "加密原文长度错误", "密文长度错误",  "SM2公钥为空 ",
      "SN2私钥为空",      "SM2上下文错误",    "SM2参数group错误", "SM2加密错误",   "SM2解密错误",
      "SM4密钥错误",      "SM4初始化错误",    "SM4的UPDATE错误",  "SM4的FINAL错误", "SM3缓冲区错误",
      "申请内存失败",     "BASE64编解码错误", "密文格式错误",     "HMAC失败",      "加密库版本号错误",
  };
  // -16 becomes index 15. Zero is outside the range, so a result of 0 reads as the unknown error.
  if (nCode <= -1 && nCode >= -20) return kTexts[-nCode - 1];
  return "未知错误";
}

void CefV8HandlerEx::KetrinaInit(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue&) {
  // A wrong argument count is logged, but the library is still initialized, with mode 0. A single
  // argument selects mode 1 only if it reads as 1; "2" or "abc" gives 0.
  int nMode = 0;
  if (arguments.size() == 1)
    nMode = ZelqArgumentNumber(Arg(arguments, 0)) == 1 ? 1 : 0;
  else
    FLOW_LOG(LOG_ERROR, "web vomu_cef_ketrina_init arg not equal to 1");
  m_ketrina.initialize(nMode);
  // Puts the version back to 4 even if KetrinaInitEx had chosen another.
  m_ketrina.setCipherVersion(4);
}

void CefV8HandlerEx::KetrinaInitEx(const char* pszName, const CefV8ValueList& arguments, uint64_t,
                                   CefV8ReturnValue&) {
  printf("web %s\n", pszName);
  int nMode = 0;
  int nVersion = 4;
  if (arguments.size() == 2) {
    nMode = ZelqArgumentNumber(Arg(arguments, 0)) == 1 ? 1 : 0;
    // Handed on as read, without a range test. With a wrong argument count the defaults, mode 0
    // and version 4, apply.
    nVersion = ZelqArgumentNumber(Arg(arguments, 1));
  } else {
    printf("web vomu_cef_ketrina_init_ex arg not equal to 2\n");
  }
  fflush(stdout);
  m_ketrina.initialize(nMode);
  m_ketrina.setCipherVersion(nVersion);
}

void CefV8HandlerEx::KetrinaEncryption(const char*, const CefV8ValueList& arguments, uint64_t,
                                       CefV8ReturnValue& retval) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_ketrina_encryption arg is error");
    return;
  }
  const std::string& strText = Arg(arguments, 0);
  OutputRoom out(strText.size());
  const int nRet = out.data() == nullptr
                       ? kNoMemory
                       : m_ketrina.getCipherValue(strText.c_str(), Arg(arguments, 1).c_str(), out.data(), out.room());
  // A result of 1 or more is the number of bytes written, and exactly that many are copied, zero
  // bytes included. Anything lower is replaced by its error text, so the page gets cipher text and
  // error text through the same string.
  retval.SetString(nRet < 1 ? KetrinaErrcodeToString(nRet) : std::string(out.data(), static_cast<size_t>(nRet)));
}

void CefV8HandlerEx::KetrinaEncryptionEx(const char*, const CefV8ValueList& arguments, uint64_t,
                                         CefV8ReturnValue& retval) {
  if (arguments.size() != 3) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_ketrina_encryption_ex arg is error");
    return;
  }
  const std::string& strText = Arg(arguments, 0);
  // Only 1 selects the "code|text" form; a text without digits reads as 0.
  const int nType = atoi(Arg(arguments, 2).c_str());
  OutputRoom out(strText.size());
  const int nRet = out.data() == nullptr
                       ? kNoMemory
                       : m_ketrina.getCipherValue(strText.c_str(), Arg(arguments, 1).c_str(), out.data(), out.room());
  // With type 1 the page can tell success from failure by the number: a failure with code -3 gives
  // "-3|", and a success gives the length, the bar and the cipher text. Here the text is copied up
  // to its first zero byte, not by length.
  if (nType == 1)
    retval.SetString(std::to_string(nRet) + "|" + (nRet >= 1 ? std::string(out.data()) : std::string()));
  else
    retval.SetString(nRet >= 1 ? std::string(out.data()) : KetrinaErrcodeToString(nRet));
}

void CefV8HandlerEx::KetrinaDecrypt(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (arguments.size() != 1) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_ketrina_decrypt arg is error");
    return;
  }
  const std::string& strText = Arg(arguments, 0);
  OutputRoom out(strText.size());
  // The buffer is sized from the cipher text by the same formula as for encryption, and a missing
  // one gives -16 without calling the library.
  const int nRet =
      out.data() == nullptr ? kNoMemory : m_ketrina.getPlainValue(strText.c_str(), out.data(), out.room());
  retval.SetString(nRet < 1 ? KetrinaErrcodeToString(nRet) : std::string(out.data(), static_cast<size_t>(nRet)));
}

void CefV8HandlerEx::KetrinaDecryptEx(const char*, const CefV8ValueList& arguments, uint64_t,
                                      CefV8ReturnValue& retval) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_ketrina_decrypt_ex arg is error");
    return;
  }
  const std::string& strText = Arg(arguments, 0);
  const int nType = atoi(Arg(arguments, 1).c_str());
  OutputRoom out(strText.size());
  const int nRet =
      out.data() == nullptr ? kNoMemory : m_ketrina.getPlainValue(strText.c_str(), out.data(), out.room());
  if (nType != 1) {
    retval.SetString(nRet >= 1 ? std::string(out.data()) : KetrinaErrcodeToString(nRet));
    return;
  }
  // No text follows the bar on failure, so the page reads the code in front of it.
  if (nRet < 1) {
    retval.SetString(std::to_string(nRet) + "|");
    return;
  }
  // Base64 takes the length from nRet, so plain bytes that include zeros survive. The number in
  // front counts the plain bytes, not the Base64 characters: "hello" gives "5|aGVsbG8=". If the
  // encoder returns nothing, the answer is "0|".
  char* pszBase64 = CUtility::Base64Encode(out.data(), nRet);
  retval.SetString(pszBase64 != nullptr && *pszBase64 != '\0' ? std::to_string(nRet) + "|" + pszBase64 : "0|");
  delete[] pszBase64;
}
