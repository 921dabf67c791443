/*
 * Binds four functions of a shared library at run time and forwards calls to them. Load opens the
 * library and fills the function pointers by name; the forwarding methods test their own pointer,
 * so calls made before a successful Load fall back quietly. The destructor closes the handle.
 */
#include "KetrinaLibrary.h"

#include <dlfcn.h>

#include "DetailedLog.h"

namespace {

constexpr const char* kLibraryName = "libketrina.so";

template <typename T>
bool Take(void* pHandle, const char* pszName, T& pfn) {
  // T is deduced from the member passed in, so the cast takes that member's declared signature.
  // Nothing compares it with the library's real one.
  pfn = reinterpret_cast<T>(dlsym(pHandle, pszName));
  if (pfn == nullptr) FLOW_LOG(LOG_ERROR, "%s: no %s", kLibraryName, pszName);
  return pfn != nullptr;
}

}  // namespace

KetrinaLibrary::~KetrinaLibrary() {
  if (m_pHandle != nullptr) dlclose(m_pHandle);
}

bool KetrinaLibrary::Load() {
  if (m_pHandle != nullptr) return true;
  // RTLD_LOCAL and dlsym on this handle: the library's own definitions,
  // whatever else the process has loaded.
  m_pHandle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (m_pHandle == nullptr) {
    // dlerror may return null, which "%s" must not receive.
    const char* pszError = dlerror();
    FLOW_LOG(LOG_ERROR, "dlopen %s failed: %s", kLibraryName, pszError != nullptr ? pszError : "");
    return false;
  }
  // The single & evaluates all four operands, so one run logs every missing name; && would stop at
  // the first.
  const bool bOk = Take(m_pHandle, "initialize", m_pfnInitialize) &
                   Take(m_pHandle, "setCipherVersion", m_pfnSetCipherVersion) &
                   Take(m_pHandle, "getCipherValue", m_pfnGetCipherValue) &
                   Take(m_pHandle, "getPlainValue", m_pfnGetPlainValue);
  // One missing name clears all four pointers, so no half-bound set is used.
  if (!bOk) {
    m_pfnInitialize = nullptr;
    m_pfnSetCipherVersion = nullptr;
    m_pfnGetCipherValue = nullptr;
    m_pfnGetPlainValue = nullptr;
  }
  return bOk;
}

void KetrinaLibrary::initialize(int nMode) {
  if (m_pfnInitialize != nullptr) m_pfnInitialize(nMode);
}

void KetrinaLibrary::setCipherVersion(int nVersion) {
  if (m_pfnSetCipherVersion != nullptr) m_pfnSetCipherVersion(nVersion);
}

// The fallback 0 leaves pOut untouched.
int KetrinaLibrary::getCipherValue(const char* pszText, const char* pszKey, char* pOut, int nRoom) {
  return m_pfnGetCipherValue != nullptr ? m_pfnGetCipherValue(pszText, pszKey, pOut, nRoom) : 0;
}

int KetrinaLibrary::getPlainValue(const char* pszText, char* pOut, int nRoom) {
  return m_pfnGetPlainValue != nullptr ? m_pfnGetPlainValue(pszText, pOut, nRoom) : 0;
}
