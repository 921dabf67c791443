#pragma once
// The page crypto library libketrina, bound through its own handle: the
// web process holds many libraries, and a name such as "initialize" may be
// exported by another one loaded earlier.

class KetrinaLibrary {
 public:
  KetrinaLibrary() = default;
  ~KetrinaLibrary();
  KetrinaLibrary(const KetrinaLibrary&) = delete;
  KetrinaLibrary& operator=(const KetrinaLibrary&) = delete;

  // Opens the library and takes its four calls; false (with an ERROR line)
  // when it or one of them is missing.
  bool Load();

  // Without the library the set-up does nothing and the two others answer 0,
  // which the page sees as "未知错误".
  void initialize(int nMode);
  void setCipherVersion(int nVersion);
  int getCipherValue(const char* pszText, const char* pszKey, char* pOut, int nRoom);
  int getPlainValue(const char* pszText, char* pOut, int nRoom);

 private:
  void* m_pHandle = nullptr;
  void (*m_pfnInitialize)(int) = nullptr;
  void (*m_pfnSetCipherVersion)(int) = nullptr;
  int (*m_pfnGetCipherValue)(const char*, const char*, char*, int) = nullptr;
  int (*m_pfnGetPlainValue)(const char*, char*, int) = nullptr;
};
