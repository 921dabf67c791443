// Error libraries of the SM2 code. OpenSSL 3.0 uses library numbers 53-55 for
// its own purposes, so each of ours gets a number from OpenSSL at first use;
// the texts are kept here and the reason texts are also given to OpenSSL.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "crypto/objects/ovisa_objects.h"

namespace {

struct Library {
  int openssl_lib = 0;
  std::map<int, std::string> functions;
  std::map<int, std::string> reasons;
  std::vector<ERR_STRING_DATA> openssl_texts;  // OpenSSL keeps pointers into it
  bool loaded = false;
};

std::mutex& err_lock() {
  static std::mutex lock;
  return lock;
}

std::map<int, Library>& libraries() {
  static std::map<int, Library> libs;
  return libs;
}

bool ours(int lib) { return lib >= OVISA_ERR_LIB_SM2DSA && lib <= OVISA_ERR_LIB_SM2ED; }

// With the lock held.
Library& library_locked(int lib) {
  Library& l = libraries()[lib];
  if (l.openssl_lib == 0) l.openssl_lib = ERR_get_next_error_library();
  return l;
}

}  // namespace

int ovisa_err_openssl_lib(int lib) {
  if (!ours(lib)) return 0;
  std::lock_guard<std::mutex> guard(err_lock());
  return library_locked(lib).openssl_lib;
}

int ovisa_err_lib_of(unsigned long packed) {
  const int openssl_lib = ERR_GET_LIB(packed);
  std::lock_guard<std::mutex> guard(err_lock());
  for (auto& [lib, l] : libraries()) {
    if (l.openssl_lib != 0 && l.openssl_lib == openssl_lib) return lib;
  }
  return 0;
}

int ovisa_err_load_strings(int lib, const ovisa_err_text* functions, const ovisa_err_text* reasons) {
  if (!ours(lib)) return 0;
  std::lock_guard<std::mutex> guard(err_lock());
  Library& l = library_locked(lib);
  // Texts are loaded once: OpenSSL holds on to the records given to it, so
  // they must never change afterwards.
  if (l.loaded) return 1;
  for (const ovisa_err_text* f = functions; f && f->text; ++f) l.functions[f->code] = f->text;
  for (const ovisa_err_text* r = reasons; r && r->text; ++r) l.reasons[r->code] = r->text;
  l.openssl_texts.clear();
  for (const auto& [code, text] : l.reasons) {
    l.openssl_texts.push_back({ERR_PACK(l.openssl_lib, 0, code), text.c_str()});
  }
  l.openssl_texts.push_back({0, nullptr});
  if (ERR_load_strings(l.openssl_lib, l.openssl_texts.data()) != 1) return 0;
  l.loaded = true;
  return 1;
}

const char* ovisa_err_func_string(int lib, int func) {
  std::lock_guard<std::mutex> guard(err_lock());
  auto it = libraries().find(lib);
  if (it == libraries().end()) return nullptr;
  auto f = it->second.functions.find(func);
  return f == it->second.functions.end() ? nullptr : f->second.c_str();
}

const char* ovisa_err_reason_string(int lib, int reason) {
  std::lock_guard<std::mutex> guard(err_lock());
  auto it = libraries().find(lib);
  if (it == libraries().end()) return nullptr;
  auto r = it->second.reasons.find(reason);
  return r == it->second.reasons.end() ? nullptr : r->second.c_str();
}

void ovisa_err_put(int lib, int func, int reason, const char* file, int line) {
  const int openssl_lib = ovisa_err_openssl_lib(lib);
  if (openssl_lib == 0) return;
  ERR_new();
  ERR_set_debug(file, line, ovisa_err_func_string(lib, func));
  ERR_set_error(openssl_lib, reason, nullptr);
}
