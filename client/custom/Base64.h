// CBase64: standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks)
// over caller-provided buffers.
#ifndef CLIENT_BASE64_H
#define CLIENT_BASE64_H

class CBase64 {
 public:
  CBase64() {}

  // 4 * ceil(n / 3) + 1 (room for the terminating zero).
  unsigned int CalculateRecquiredEncodeOutputBufferSize(unsigned int p_InputByteCount);
  // Exactly the number of bytes DecodeBuffer writes for the text (an
  // incomplete last group of 1 to 3 characters is dropped).
  unsigned int CalculateRecquiredDecodeOutputBufferSize(char* p_pInputBufferString);

  void EncodeByteTriple(char* p_pInputBuffer, unsigned int InputCharacters, char* p_pOutputBuffer);
  unsigned int DecodeByteQuartet(char* p_pInputBuffer, char* p_pOutputBuffer);
  void EncodeBuffer(char* p_pInputBuffer, unsigned int p_InputBufferLength, char* p_pOutputBufferString);
  unsigned int DecodeBuffer(char* p_pInputBufferString, char* p_pOutputBuffer);

  // malloc'ed, zeroed buffers of the matching size; the caller frees them.
  unsigned int CreateMatchingEncodingBuffer(unsigned int p_InputByteCount, char** p_ppEncodingBuffer);
  unsigned int CreateMatchingDecodingBuffer(char* p_pInputBufferString, char** p_ppDecodingBuffer);

  unsigned int EncodeFile(char* p_pSourceFileName, char* p_pEncodedFileName);
  unsigned int DecodeFile(char* p_pSourceFileName, char* p_pDecodedFileName);
};

#endif
