// EVP digest descriptors over SM3. They are legacy method objects, so
// EVP_Digest* runs this library's SM3 rather than fetching a provider's. Their
// EVP type is OpenSSL's identifier for the same algorithm; libovisa's own
// identifiers (1067, 1072) live in its registry.
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "crypto/sm3/sm3.h"

namespace {

int md_init(EVP_MD_CTX* ctx) {
  return ovisa_sm3_init(static_cast<ovisa_sm3_ctx*>(EVP_MD_CTX_md_data(ctx)));
}
int md_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return ovisa_sm3_update(static_cast<ovisa_sm3_ctx*>(EVP_MD_CTX_md_data(ctx)), data, count);
}
int md_final(EVP_MD_CTX* ctx, unsigned char* md) {
  return ovisa_sm3_final(md, static_cast<ovisa_sm3_ctx*>(EVP_MD_CTX_md_data(ctx)));
}

EVP_MD* make_sm3_md(int type, int pkey_type, unsigned long flags) {
  EVP_MD* md = EVP_MD_meth_new(type, pkey_type);
  if (md == nullptr) return nullptr;
  if (!EVP_MD_meth_set_result_size(md, OVISA_SM3_DIGEST_LENGTH) ||
      !EVP_MD_meth_set_input_blocksize(md, OVISA_SM3_CBLOCK) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(ovisa_sm3_ctx)) ||
      !EVP_MD_meth_set_flags(md, flags) || !EVP_MD_meth_set_init(md, md_init) ||
      !EVP_MD_meth_set_update(md, md_update) || !EVP_MD_meth_set_final(md, md_final)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

const EVP_MD* ovisa_evp_sm3() {
  static EVP_MD* const md = make_sm3_md(NID_sm3, NID_sm3, 0);
  return md;
}

// The sm2dsa-with-SM3 digest: plain SM3 on the SM2 signature identifier. The
// old "key digest" and "key method signature" flags have no counterpart in
// OpenSSL 3.0 (their bits now mean extendable output), so no flag is set.
const EVP_MD* ovisa_evp_sm2dsa() {
  static EVP_MD* const md = make_sm3_md(NID_SM2_with_SM3, NID_SM2_with_SM3, 0);
  return md;
}
