// Z for a key whose public coordinates came as text. OpenSSL refuses to hold
// a point that is off the curve, so such coordinates are kept with the key
// and Z is computed from them.
#ifndef OVISA_SM2_SM2_Z_COORDINATES_H
#define OVISA_SM2_SM2_Z_COORDINATES_H

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace ovisa_sm2 {

// Keeps (x, y) with the key for its Z value (replacing any held before).
bool set_z_coordinates(EC_KEY* key, const BIGNUM* x, const BIGNUM* y);
// Z of the key: from the kept coordinates when there are any, else from its
// public point. 1, or -1.
int compute_z_for_key(const char* id, int id_len, const EC_KEY* key, unsigned char out[32],
                      BN_CTX* ctx);
// Whether the key has coordinates for Z at all.
bool key_has_z_source(const EC_KEY* key);

}  // namespace ovisa_sm2

#endif  // OVISA_SM2_SM2_Z_COORDINATES_H
