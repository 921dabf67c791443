// Public SM2 signature functions: method lookup, DER wrappers, defaults and
// extra data.
#include <atomic>

#include <openssl/rand.h>

#include "sm2/sm2_method_data.h"
#include "sm2/sm2dsa.h"

using namespace ovisa_sm2;

// Sends each signature operation to a method table and adds the DER layer on top. The signing,
// verification and Z calls build a data record, take the function pointer from its meth field and
// pass their arguments on unchanged. SM2DSA_sign and SM2DSA_verify go through those forwarders, so
// a replaced method serves both the raw and the DER interface. The shared state is the default
// method pointer, which is handed over whenever a record is built.
const char SM2DSA_version[] = "SM2DSA";

namespace {

// Set at start-up, before concurrent use; atomic so a first lookup from two
// threads at once is still well defined.
std::atomic<const SM2DSA_METHOD*> g_default_method{nullptr};

// Can give null, so callers test the result before they read meth, and each maps that case to its
// own failure value.
std::unique_ptr<MethodData<SM2DSA_METHOD>> sm2dsa_data_new() {
  return new_method_data<SM2DSA_METHOD>(OVISA_ENGINE_SM2DSA, SM2DSA_get_default_method(),
                                        OVISA_ERR_LIB_SM2DSA, SM2DSA_F_SM2DSA_DATA_NEW_METHOD);
}

}  // namespace

// A null meth is no error: it clears the choice, and the next lookup puts the built-in method
// back.
void SM2DSA_set_default_method(const SM2DSA_METHOD* meth) { g_default_method = meth; }

// Two threads that both find null store the same address, because SM2DSA_OpenSSL returns one
// static table.
const SM2DSA_METHOD* SM2DSA_get_default_method() {
  const SM2DSA_METHOD* meth = g_default_method.load();
  if (meth == nullptr) {
    meth = SM2DSA_OpenSSL();
    g_default_method.store(meth);
  }
  return meth;
}

int SM2DSA_set_method(EC_KEY* eckey, const SM2DSA_METHOD* meth) {
  if (eckey == nullptr || meth == nullptr) return 0;
  auto data = sm2dsa_data_new();
  if (!data) return 0;
  data->engine = nullptr;
  data->meth = meth;
  return 1;
}

int SM2DSA_get_ex_new_index(long, void*, CRYPTO_EX_new*, CRYPTO_EX_dup*, CRYPTO_EX_free*) {
  return ovisa_get_ex_new_index(OVISA_EX_INDEX_SM2DSA);
}

int SM2DSA_set_ex_data(EC_KEY* eckey, int idx, void* arg) {
  if (eckey == nullptr) return 0;
  auto data = sm2dsa_data_new();
  return data && data->set_ex_data(idx, arg) ? 1 : 0;
}

void* SM2DSA_get_ex_data(EC_KEY* eckey, int idx) {
  if (eckey == nullptr) return nullptr;
  auto data = sm2dsa_data_new();
  return data ? data->get_ex_data(idx) : nullptr;
}

int SM2DSA_calc_z(const char* id, int id_len, EC_KEY* eckey, unsigned char* out,
                  size_t* out_len) {
  auto data = sm2dsa_data_new();
  if (!data) return 0;
  return data->meth->sm2dsa_calc_z(id, id_len, eckey, out, out_len);
}

SM2DSA_SIG* SM2DSA_do_sign(const unsigned char* dgst, int dgst_len, EC_KEY* eckey) {
  auto data = sm2dsa_data_new();
  if (!data) return nullptr;
  return data->meth->sm2dsa_do_sign(dgst, dgst_len, eckey);
}

int SM2DSA_sign_setup(EC_KEY* eckey, BN_CTX* ctx, const BIGNUM* e, BIGNUM** kp,
                      SM2DSA_SIG* sig) {
  auto data = sm2dsa_data_new();
  if (!data) return 0;
  return data->meth->sm2dsa_sign_setup(eckey, ctx, e, kp, sig);
}

int SM2DSA_do_verify(const unsigned char* dgst, int dgst_len, const SM2DSA_SIG* sig,
                     EC_KEY* eckey) {
  auto data = sm2dsa_data_new();
  // -1 and not 0, since 0 would report a bad signature when nothing was checked.
  if (!data) return -1;
  return data->meth->sm2dsa_do_verify(dgst, dgst_len, sig, eckey);
}

int SM2DSA_sign(int, const unsigned char* dgst, int dgst_len, unsigned char* sig,
                unsigned int* siglen, EC_KEY* eckey) {
  if (siglen == nullptr) return 0;
  const unsigned int room = *siglen;
  *siglen = 0;
  if (dgst == nullptr || dgst_len < 0 || sig == nullptr) return 0;
  // Room for the longest signature, so the writer cannot pass the end.
  const int max_len = SM2DSA_size(eckey);
  // The longest form is demanded even if this signature comes out shorter. With a 256-bit order
  // each INTEGER takes up to 33 + 2 bytes, so 2 * 35 + 2 = 72 bytes are needed and a room of 71 is
  // refused.
  if (max_len <= 0 || room < static_cast<unsigned int>(max_len)) return 0;
  RAND_seed(dgst, dgst_len);
  SM2DSA_SIG* s = SM2DSA_do_sign(dgst, dgst_len, eckey);
  if (s == nullptr) return 0;
  unsigned char* p = sig;
  // i2d moves p past the bytes it writes, so it gets a copy and sig keeps pointing at the start.
  const int len = i2d_SM2DSA_SIG(s, &p);
  SM2DSA_SIG_free(s);
  if (len <= 0) return 0;
  *siglen = static_cast<unsigned int>(len);
  return 1;
}

int SM2DSA_verify(int, const unsigned char* dgst, int dgst_len, const unsigned char* sig,
                  int siglen, EC_KEY* eckey) {
  if (sig == nullptr || siglen <= 0) return -1;
  const unsigned char* p = sig;
  SM2DSA_SIG* s = d2i_SM2DSA_SIG(nullptr, &p, siglen);
  if (s == nullptr) return -1;
  const int ret = SM2DSA_do_verify(dgst, dgst_len, s, eckey);
  SM2DSA_SIG_free(s);
  return ret;
}
