// Hooks at the level of EVP keys: recognising an SM2 curve, and feeding Z into
// a digest-sign or digest-verify of an SM2 key.
#include <cstring>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "sm2/sm2_local.h"
#include "sm2/sm2_z_coordinates.h"
#include "sm2/sm2dsa.h"

namespace {

// Decides whether an EC key's curve is named under the OID arc below, and for such a key hashes Z
// into a digest context. Z comes before the message in the SM2 digest, so pkey_sm2dsa_z_init needs
// a context with its digest already set and no message data added yet.
constexpr char kSmArc[] = "1.2.156.10197";

}  // namespace

int checkSM2ECKey(EC_KEY* eckey) {
  if (eckey == nullptr) return 0;
  int ret = 0;
  const EC_GROUP* group = EC_KEY_get0_group(eckey);
  const int nid = group != nullptr ? EC_GROUP_get_curve_name(group) : NID_undef;
  ASN1_OBJECT* obj = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
  if (obj != nullptr) {
    char text[128];
    const int len = OBJ_obj2txt(text, sizeof text, obj, 1);
    // OBJ_obj2txt returns the full length even when it had to cut the text, hence the upper bound.
    // The arc is 13 characters, and what follows must be the end or a dot, so that 1.2.156.101970
    // does not match.
    if (len >= 13 && static_cast<size_t>(len) < sizeof text &&
        std::strncmp(text, kSmArc, sizeof kSmArc - 1) == 0 &&
        (text[sizeof kSmArc - 1] == '\0' || text[sizeof kSmArc - 1] == '.')) {
      ret = 1;
    }
  }
  // The reference passed in is released on a match and a mismatch alike, so a caller that still
  // needs the key must hold another.
  EC_KEY_free(eckey);
  return ret;
}

int pkey_sm2dsa_z_init(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx) {
  if (ctx == nullptr || mctx == nullptr) return 0;
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(ctx);
  const EVP_MD* md = EVP_MD_CTX_get0_md(mctx);
  if (pkey == nullptr || md == nullptr) return 0;
  const int md_type = EVP_MD_get_type(md);
  if (md_type != NID_sm3 && md_type != NID_SM2_with_SM3) return 0;
  const int key_type = EVP_PKEY_get_base_id(pkey);
  if (key_type != EVP_PKEY_EC && key_type != EVP_PKEY_SM2) return 0;
  EC_KEY* eckey = EVP_PKEY_get1_EC_KEY(pkey);
  if (eckey == nullptr) return 0;
  // checkSM2ECKey takes over one reference; keep ours for Z.
  if (!EC_KEY_up_ref(eckey)) {
    EC_KEY_free(eckey);
    return 0;
  }
  int ret = 0;
  if (checkSM2ECKey(eckey) == 1) {
    unsigned char z[32];
    ovisa_sm2::BnCtxPtr bn_ctx(BN_CTX_new());
    if (bn_ctx && ovisa_sm2::compute_z_for_key(SM2_DEFAULT_USER_ID, SM2_DEFAULT_USER_ID_LEN,
                                               eckey, z, bn_ctx.get()) == 1 &&
        EVP_DigestUpdate(mctx, z, sizeof z)) {
      ret = 1;
    }
  }
  EC_KEY_free(eckey);
  return ret;
}
