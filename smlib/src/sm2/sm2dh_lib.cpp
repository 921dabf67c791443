// Public SM2 key agreement functions: method lookup, defaults and extra data.
#include <atomic>

#include "sm2/sm2_method_data.h"
#include "sm2/sm2dh.h"

using namespace ovisa_sm2;

// Routes key agreement to a method table. The record built for a call takes the default engine's
// method if there is such an engine, otherwise the process-wide default, and is dropped on return.
// The default is settled at the first lookup: unless one was set earlier, the built-in method is
// stored.
const char SM2DH_version[] = "SM2DH";

namespace {

// Set at start-up, before concurrent use; atomic so a first lookup from two
// threads at once is still well defined.
std::atomic<const SM2DH_METHOD*> g_default_method{nullptr};

std::unique_ptr<MethodData<SM2DH_METHOD>> sm2dh_data_new() {
  // The library default is an argument, so it is looked up, and g_default_method filled, even when
  // an engine's method wins.
  return new_method_data<SM2DH_METHOD>(OVISA_ENGINE_SM2DH, SM2DH_get_default_method(),
                                       OVISA_ERR_LIB_SM2DH, SM2DH_F_SM2DH_DATA_NEW_METHOD);
}

}  // namespace

void SM2DH_set_default_method(const SM2DH_METHOD* meth) { g_default_method = meth; }

const SM2DH_METHOD* SM2DH_get_default_method() {
  const SM2DH_METHOD* meth = g_default_method.load();
  if (meth == nullptr) {
    meth = SM2DH_OpenSSL();
    // Two threads that both find null store the same pointer, so neither upsets the other. After a
    // null default has been set, the next lookup brings the built-in method back here.
    g_default_method.store(meth);
  }
  return meth;
}

int SM2DH_set_method(EC_KEY* eckey, const SM2DH_METHOD* meth) {
  if (eckey == nullptr || meth == nullptr) return 0;
  auto data = sm2dh_data_new();
  if (!data) return 0;
  data->engine = nullptr;
  data->meth = meth;
  return 1;
}

int SM2DH_get_ex_new_index(long, void*, CRYPTO_EX_new*, CRYPTO_EX_dup*, CRYPTO_EX_free*) {
  return ovisa_get_ex_new_index(OVISA_EX_INDEX_SM2DH);
}

int SM2DH_set_ex_data(EC_KEY* eckey, int idx, void* arg) {
  if (eckey == nullptr) return 0;
  auto data = sm2dh_data_new();
  return data && data->set_ex_data(idx, arg) ? 1 : 0;
}

void* SM2DH_get_ex_data(EC_KEY* eckey, int idx) {
  if (eckey == nullptr) return nullptr;
  auto data = sm2dh_data_new();
  return data ? data->get_ex_data(idx) : nullptr;
}

int SM2DH_compute_key(int initiator, void* out, size_t outlen, const char* peer_id,
                      int peer_id_len, const EC_POINT* peer_pub, const EC_POINT* peer_tmp,
                      const char* own_id, int own_id_len, EC_KEY* own_key, EC_KEY* own_tmp,
                      SM2DH_KDF kdf) {
  // The other arguments go on as they are, so the method has to check them itself.
  if (own_key == nullptr) return -1;
  auto data = sm2dh_data_new();
  if (!data) return -1;
  return data->meth->sm2dh_compute_key(initiator, out, outlen, peer_id, peer_id_len, peer_pub,
                                       peer_tmp, own_id, own_id_len, own_key, own_tmp, kdf);
}
