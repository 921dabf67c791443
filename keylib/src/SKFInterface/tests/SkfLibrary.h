#ifndef TUVK_TEST_SKFLIBRARY_H
#define TUVK_TEST_SKFLIBRARY_H

// The built libtuvkskf.so loaded with dlopen and its exports bound by name,
// as a host binds them. Each test loads its own copy and unloads it at the
// end, so the library's state starts fresh.

#include <dlfcn.h>

#include <string>

#include "skf.h"
#include "tuvk_sn.h"

class SkfLibrary {
 public:
  explicit SkfLibrary(const char* path = TUVK_SKF_LIBRARY) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) error_ = dlerror();
  }
  ~SkfLibrary() { close(); }
  SkfLibrary(const SkfLibrary&) = delete;
  SkfLibrary& operator=(const SkfLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // dlclose's result; 0 once unloaded.
  int close() {
    int result = 0;
    if (handle_ != nullptr) result = dlclose(handle_);
    handle_ = nullptr;
    return result;
  }

  void* symbol(const char* name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }
  // The export of that name as a pointer of the declared function's type:
  // bind<decltype(&SKF_EnumDev)>("SKF_EnumDev").
  template <class Function>
  Function bind(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* handle_;
  std::string error_;
};

// Binds an export under the name of its declaration.
#define SKF_BIND(library, function) (library).bind<decltype(&function)>(#function)

#endif
