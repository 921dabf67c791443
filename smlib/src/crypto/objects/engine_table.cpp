// Engines of libovisa's own for the three SM2 method kinds. Each kind has a
// table of registered engines and at most one default; one lock guards all.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/objects/ovisa_objects.h"

// Keeps, for each method kind, a list of registered engines and an optional default through which
// callers find a method. An engine is created, given method pointers and then registered or made
// default; a kind for which it has no method is skipped and still reported as success. The tables
// hold plain pointers and do not own the engines, so freeing an engine first takes it out of every
// table.
struct ovisa_engine {
  std::string id;
  std::string name;
  const void* methods[3] = {nullptr, nullptr, nullptr};
};

namespace {

constexpr int kKinds = 3;

struct KindTable {
  std::vector<ovisa_engine*> registered;
  ovisa_engine* default_engine = nullptr;
};

// A function-local static is built on first use, so the lock is ready even for calls made during
// static initialisation.
std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}
KindTable* tables() {
  static KindTable t[kKinds];
  return t;
}
bool valid_kind(int kind) { return kind >= 0 && kind < kKinds; }

// The caller must hold table_lock(); the mutex is not recursive, so locking here would deadlock.
// Removing the default leaves the kind without one, and no other registered engine moves up.
void remove_locked(ovisa_engine* e, int kind) {
  KindTable& t = tables()[kind];
  t.registered.erase(std::remove(t.registered.begin(), t.registered.end(), e), t.registered.end());
  if (t.default_engine == e) t.default_engine = nullptr;
}

}  // namespace

ovisa_engine* ovisa_engine_new(const char* id, const char* name) {
  auto* e = new (std::nothrow) ovisa_engine;
  if (e == nullptr) return nullptr;
  e->id = id ? id : "";
  e->name = name ? name : "";
  return e;
}

void ovisa_engine_free(ovisa_engine* e) {
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(table_lock());
    // One lock covers all kinds, so no other thread sees the engine half removed.
    for (int k = 0; k < kKinds; ++k) remove_locked(e, k);
  }
  delete e;
}

const char* ovisa_engine_get_id(const ovisa_engine* e) { return e ? e->id.c_str() : nullptr; }

int ovisa_engine_set_method(ovisa_engine* e, ovisa_engine_kind kind, const void* method) {
  if (e == nullptr || !valid_kind(kind)) return 0;
  // Stores the pointer, not a copy, so the method must outlive its use. Setting null does not
  // unregister the engine.
  e->methods[kind] = method;
  return 1;
}

const void* ovisa_engine_get_method(const ovisa_engine* e, ovisa_engine_kind kind) {
  if (e == nullptr || !valid_kind(kind)) return nullptr;
  return e->methods[kind];
}

int ovisa_engine_register(ovisa_engine* e, ovisa_engine_kind kind) {
  if (e == nullptr || !valid_kind(kind)) return 0;
  if (e->methods[kind] == nullptr) return 1;
  std::lock_guard<std::mutex> guard(table_lock());
  auto& list = tables()[kind].registered;
  // Registering twice keeps a single entry.
  if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  return 1;
}

void ovisa_engine_unregister(ovisa_engine* e, ovisa_engine_kind kind) {
  if (e == nullptr || !valid_kind(kind)) return;
  std::lock_guard<std::mutex> guard(table_lock());
  remove_locked(e, kind);
}

int ovisa_engine_set_default(ovisa_engine* e, ovisa_engine_kind kind) {
  if (e == nullptr || !valid_kind(kind)) return 0;
  if (e->methods[kind] == nullptr) return 1;
  std::lock_guard<std::mutex> guard(table_lock());
  KindTable& t = tables()[kind];
  // A default engine is also a registered one, so add it if needed.
  if (std::find(t.registered.begin(), t.registered.end(), e) == t.registered.end()) {
    t.registered.push_back(e);
  }
  t.default_engine = e;
  return 1;
}

// Works kind by kind without holding the lock, since ovisa_engine_set_default takes it. With no
// known flag set it succeeds and changes nothing.
int ovisa_engine_set_default_flags(ovisa_engine* e, unsigned flags) {
  if ((flags & OVISA_ENGINE_METHOD_SM2DH) && !ovisa_engine_set_default(e, OVISA_ENGINE_SM2DH)) return 0;
  if ((flags & OVISA_ENGINE_METHOD_SM2ED) && !ovisa_engine_set_default(e, OVISA_ENGINE_SM2ED)) return 0;
  if ((flags & OVISA_ENGINE_METHOD_SM2DSA) && !ovisa_engine_set_default(e, OVISA_ENGINE_SM2DSA)) return 0;
  return 1;
}

// Takes comma-separated names, with blanks around them ignored: "SM2DH, SM2ED" sets two flags. The
// whole list is parsed before any default changes, so an unknown name leaves the tables untouched.
int ovisa_engine_set_default_string(ovisa_engine* e, const char* def_list) {
  if (e == nullptr || def_list == nullptr) return 0;
  unsigned flags = 0;
  std::string list(def_list);
  size_t start = 0;
  // The <= lets an empty list or a trailing comma produce an empty item, which is rejected:
  // "SM2DH," has size 6 and start reaches 6. After a last name, start is size + 1 and the loop
  // ends.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    item.erase(0, item.find_first_not_of(" \t"));
    // For an all-blank item npos + 1 wraps to 0, so the erase is still valid.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item == "ALL") flags |= OVISA_ENGINE_METHOD_ALL;
    else if (item == "SM2DH") flags |= OVISA_ENGINE_METHOD_SM2DH;
    else if (item == "SM2DSA") flags |= OVISA_ENGINE_METHOD_SM2DSA;
    else if (item == "SM2ED") flags |= OVISA_ENGINE_METHOD_SM2ED;
    else return 0;
    start = end + 1;
  }
  return ovisa_engine_set_default_flags(e, flags);
}

ovisa_engine* ovisa_engine_get_default(ovisa_engine_kind kind) {
  if (!valid_kind(kind)) return nullptr;
  std::lock_guard<std::mutex> guard(table_lock());
  return tables()[kind].default_engine;
}

const void* ovisa_engine_get_default_method(ovisa_engine_kind kind) {
  if (!valid_kind(kind)) return nullptr;
  std::lock_guard<std::mutex> guard(table_lock());
  ovisa_engine* e = tables()[kind].default_engine;
  // Read from the engine at each call, so a method replaced after the engine became default is
  // picked up.
  return e ? e->methods[kind] : nullptr;
}

// Empties the tables only; the engines still have to be freed by their owners.
void ovisa_engine_unregister_all() {
  std::lock_guard<std::mutex> guard(table_lock());
  for (int k = 0; k < kKinds; ++k) {
    tables()[k].registered.clear();
    tables()[k].default_engine = nullptr;
  }
}
