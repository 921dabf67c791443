// The per-operation data record of the SM2 method kinds: the method in force
// (the default engine's for the kind, else the library default) and the
// record's extra data. A record lives for one operation.
#ifndef OVISA_SM2_SM2_METHOD_DATA_H
#define OVISA_SM2_SM2_METHOD_DATA_H

#include <memory>
#include <vector>

#include <openssl/crypto.h>

#include "crypto/objects/ovisa_objects.h"
#include "sm2/sm2_local.h"

namespace ovisa_sm2 {

template <class Method>
struct MethodData {
  int init = 0;
  ovisa_engine* engine = nullptr;
  int flags = 0;
  const Method* meth = nullptr;
  std::vector<void*> ex_data;

  ~MethodData() {
    // Extra data entries belong to their owners; the record only forgets them.
    OPENSSL_cleanse(ex_data.data(), ex_data.size() * sizeof(void*));
  }

  bool set_ex_data(int idx, void* arg) {
    if (idx < 0) return false;
    if (static_cast<size_t>(idx) >= ex_data.size()) ex_data.resize(idx + 1, nullptr);
    ex_data[idx] = arg;
    return true;
  }
  void* get_ex_data(int idx) const {
    return idx >= 0 && static_cast<size_t>(idx) < ex_data.size() ? ex_data[idx] : nullptr;
  }
};

// A new record for one operation, or null (engine error queued under lib/func).
template <class Method>
std::unique_ptr<MethodData<Method>> new_method_data(ovisa_engine_kind kind,
                                                    const Method* library_default, int lib,
                                                    int func) {
  std::unique_ptr<MethodData<Method>> data(new (std::nothrow) MethodData<Method>);
  if (!data) {
    OVISA_ERR_PUT(lib, func, SM2_R_MALLOC_FAILURE);
    return nullptr;
  }
  data->engine = ovisa_engine_get_default(kind);
  if (data->engine != nullptr) {
    data->meth = static_cast<const Method*>(ovisa_engine_get_method(data->engine, kind));
    if (data->meth == nullptr) {
      OVISA_ERR_PUT(lib, func, SM2_R_ENGINE_LIB);
      return nullptr;
    }
  } else {
    data->meth = library_default;
  }
  data->flags = data->meth->flags;
  return data;
}

}  // namespace ovisa_sm2

#endif  // OVISA_SM2_SM2_METHOD_DATA_H
