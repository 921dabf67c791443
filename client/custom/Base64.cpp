/*
 * Converts in groups, three bytes to four characters and back, with the buffer functions looping
 * over the group functions. Decoding takes its characters from one reader that skips those outside
 * the alphabet, so text with line breaks decodes too. The size calculation shares that reader and
 * the padding test with the decoder, which keeps the computed size equal to the bytes written. The
 * object holds no state: a caller sizes or creates the buffer first, then fills it.
 */
#include "Base64.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, 0 for "=", -1 for characters to skip.
int DecodeValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding counts as accepted, so it takes its place in a quartet and adds only zero bits.
  if (c == '=') return 0;
  return -1;
}

bool Accepted(char c) { return DecodeValue(static_cast<unsigned char>(c)) >= 0; }

// Collects the next four accepted characters from *text into quartet;
// returns how many were found (fewer than four only at the end).
unsigned int NextQuartet(const char*& text, char quartet[4]) {
  unsigned int n = 0;
  while (n < 4 && *text != '\0') {
    // text is the caller's own pointer, so the next call goes on where this one stopped.
    if (Accepted(*text)) quartet[n++] = *text;
    ++text;
  }
  return n;
}

unsigned int QuartetSize(const char quartet[4]) {
  // Only the last two places decide: "TWFu" holds 3 bytes, "TWE=" 2 and "TQ==" 1.
  if (quartet[3] != '=') return 3;
  return quartet[2] == '=' ? 1 : 2;
}

}  // namespace

unsigned int CBase64::CalculateRecquiredEncodeOutputBufferSize(unsigned int p_InputByteCount) {
  // Adding 2 before the division rounds up to whole groups: 4 bytes give 6 / 3 * 4 + 1 = 9.
  return (p_InputByteCount + 2) / 3 * 4 + 1;
}

unsigned int CBase64::CalculateRecquiredDecodeOutputBufferSize(char* p_pInputBufferString) {
  if (p_pInputBufferString == nullptr) return 0;
  const char* text = p_pInputBufferString;
  char quartet[4];
  unsigned int size = 0;
  while (NextQuartet(text, quartet) == 4) size += QuartetSize(quartet);
  return size;
}

void CBase64::EncodeByteTriple(char* p_pInputBuffer, unsigned int InputCharacters, char* p_pOutputBuffer) {
  // Read as unsigned, since a negative char would spread its sign bits over the other bytes of the
  // group.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(p_pInputBuffer);
  const unsigned int b0 = in[0];
  // Missing bytes count as zero and are not read. The single byte "M" (0x4D) gives the values 19
  // and 16, hence "TQ==".
  const unsigned int b1 = InputCharacters > 1 ? in[1] : 0;
  const unsigned int b2 = InputCharacters > 2 ? in[2] : 0;
  const unsigned int bits = (b0 << 16) | (b1 << 8) | b2;
  p_pOutputBuffer[0] = kAlphabet[(bits >> 18) & 0x3F];
  p_pOutputBuffer[1] = kAlphabet[(bits >> 12) & 0x3F];
  p_pOutputBuffer[2] = InputCharacters > 1 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
  p_pOutputBuffer[3] = InputCharacters > 2 ? kAlphabet[bits & 0x3F] : '=';
}

unsigned int CBase64::DecodeByteQuartet(char* p_pInputBuffer, char* p_pOutputBuffer) {
  unsigned int bits = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = DecodeValue(static_cast<unsigned char>(p_pInputBuffer[i]));
    bits = (bits << 6) | static_cast<unsigned int>(v < 0 ? 0 : v);
  }
  const unsigned int count = QuartetSize(p_pInputBuffer);
  p_pOutputBuffer[0] = static_cast<char>((bits >> 16) & 0xFF);
  // Bytes that stand for padding are not written, so a buffer of exactly the computed size is not
  // overrun.
  if (count > 1) p_pOutputBuffer[1] = static_cast<char>((bits >> 8) & 0xFF);
  if (count > 2) p_pOutputBuffer[2] = static_cast<char>(bits & 0xFF);
  return count;
}

void CBase64::EncodeBuffer(char* p_pInputBuffer, unsigned int p_InputBufferLength, char* p_pOutputBufferString) {
  // This also sets the terminating zero, which EncodeByteTriple does not write; the buffer must
  // have the full computed size.
  memset(p_pOutputBufferString, 0, CalculateRecquiredEncodeOutputBufferSize(p_InputBufferLength));
  unsigned int out = 0;
  for (unsigned int i = 0; i < p_InputBufferLength; i += 3) {
    const unsigned int left = p_InputBufferLength - i;
    EncodeByteTriple(p_pInputBuffer + i, left < 3 ? left : 3, p_pOutputBufferString + out);
    out += 4;
  }
}

unsigned int CBase64::DecodeBuffer(char* p_pInputBufferString, char* p_pOutputBuffer) {
  if (p_pInputBufferString == nullptr) return 0;
  const char* text = p_pInputBufferString;
  char quartet[4];
  unsigned int written = 0;
  // An incomplete last group (1 to 3 characters) is dropped, as the size
  // function assumes.
  while (NextQuartet(text, quartet) == 4) written += DecodeByteQuartet(quartet, p_pOutputBuffer + written);
  // No terminating zero is added, so the caller must use this count as the length. Padding does
  // not end the loop: "TQ==TQ==" gives "MM".
  return written;
}

unsigned int CBase64::CreateMatchingEncodingBuffer(unsigned int p_InputByteCount, char** p_ppEncodingBuffer) {
  const unsigned int size = CalculateRecquiredEncodeOutputBufferSize(p_InputByteCount);
  *p_ppEncodingBuffer = static_cast<char*>(calloc(size, 1));
  // The size includes the terminating zero, so it is one more than the text's length.
  return size;
}

unsigned int CBase64::CreateMatchingDecodingBuffer(char* p_pInputBufferString, char** p_ppDecodingBuffer) {
  const unsigned int size = CalculateRecquiredDecodeOutputBufferSize(p_pInputBufferString);
  // At least one byte, so that an empty result is still a valid buffer.
  *p_ppDecodingBuffer = static_cast<char*>(calloc(size == 0 ? 1 : size, 1));
  // Still 0 for empty or null text, although one byte was requested.
  return size;
}

unsigned int CBase64::EncodeFile(char*, char*) { return 0; }

unsigned int CBase64::DecodeFile(char*, char*) { return 0; }
