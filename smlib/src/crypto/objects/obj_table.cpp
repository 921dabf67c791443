// The SM identifiers: numbers, short and long names, object identifiers.
#include <cstring>

#include <openssl/objects.h>

#include "crypto/objects/ovisa_objects.h"

namespace {

// Translates between the SM identifiers, their names and their dotted object identifiers over one
// constant table. Lookups by number index the table directly through by_nid, while lookups by text
// scan it through find, which takes a small function choosing the column to compare. Unknown input
// gives null in the first direction and 0 in the second. The direct indexing works only while the
// rows stand in identifier order without gaps.
struct ObjEntry {
  int nid;
  const char* sn;
  const char* ln;
  const char* oid;  // null when the identifier has none
};

// Row i must hold identifier OVISA_NID_FIRST + i, as by_nid never looks at the nid column.
constexpr ObjEntry kObjects[] = {
    {OVISA_NID_ISO_CN, "ISO-CN", "ISO CN Member Body", "1.2.156"},
    {OVISA_NID_CCSTC, "CCSTC", "Chinese Cryptography Standardization Technology Committee",
     "1.2.156.10197"},
    {OVISA_NID_SM2, "SM2", "SM2", "1.2.156.10197.1.301"},
    {OVISA_NID_SM2SIGN, "SM2SIGN", "SM2SIGN", "1.2.156.10197.1.301.1"},
    {OVISA_NID_SM2KEYEX, "SM2KEYEX", "SM2KEYEX", "1.2.156.10197.1.301.2"},
    {OVISA_NID_SM2ENCRYPT, "SM2ENCRYPT", "SM2ENCRYPT", "1.2.156.10197.1.301.3"},
    {OVISA_NID_SM3, "SM3", "SM3", "1.2.156.10197.1.401"},
    {OVISA_NID_SM3NONKEY, "SM3NONKEY", "SM3NONKEY", "1.2.156.10197.1.401.1"},
    {OVISA_NID_SM3KEY, "SM3KEY", "SM3KEY", "1.2.156.10197.1.401.2"},
    {OVISA_NID_SM4, "SM4", "SM4", "1.2.156.10197.1.104"},
    {OVISA_NID_SM2PRIME256V1, "SM2prime256v1", "SM2prime256v1", "1.2.156.10197.3.1.1"},
    {OVISA_NID_SM2DSA_WITH_SM3, "sm2dsa-with-SM3", "sm2dsa-with-SM3", "1.2.156.10197.1.501"},
    {OVISA_NID_SM2DSA_WITH_SHA1, "sm2dsa-with-SHA1", "sm2dsa-with-SHA1", "1.2.156.10197.1.502"},
    {OVISA_NID_SM2DSA_WITH_SHA256, "sm2dsa-with-SHA256", "sm2dsa-with-SHA256",
     "1.2.156.10197.1.503"},
    {OVISA_NID_SM3_WITH_RSA, "sm3WithRSAEncryption", "sm3WithRSAEncryption",
     "1.2.156.10197.1.504"},
    {OVISA_NID_SM4_128_ECB, "SM4-128-ECB", "sm4-128-ecb", "1.2.156.10197.1.104.1"},
    {OVISA_NID_SM4_128_CBC, "SM4-128-CBC", "sm4-128-cbc", "1.2.156.10197.1.104.2"},
    {OVISA_NID_SM4_128_OFB, "SM4-128-OFB", "sm4-128-ofb", "1.2.156.10197.1.104.3"},
    {OVISA_NID_SM4_128_CFB, "SM4-128-CFB", "sm4-128-cfb", "1.2.156.10197.1.104.4"},
    {OVISA_NID_SM4_128_WRAP, "id-sm4128-wrap", "id-sm4128-wrap", "1.2.156.10197.1.104.5"},
    {OVISA_NID_SM4_128_GCM, "id-sm4128-GCM", "sm4-128-gcm", "1.2.156.10197.1.104.6"},
    {OVISA_NID_SM4_128_CCM, "id-sm4128-CCM", "sm4-128-ccm", "1.2.156.10197.1.104.7"},
    {OVISA_NID_SM4_128_WRAP_PAD, "id-sm4128-wrap-pad", "id-sm4128-wrap-pad",
     "1.2.156.10197.1.104.8"},
    {OVISA_NID_SM4_128_CFB1, "SM4-128-CFB1", "sm4-128-cfb1", nullptr},
    {OVISA_NID_SM4_128_CFB8, "SM4-128-CFB8", "sm4-128-cfb8", nullptr},
    {OVISA_NID_SM4_128_CTR, "SM4-128-CTR", "sm4-128-ctr", nullptr},
    {OVISA_NID_SM4_128_XTS, "SM4-128-XTS", "sm4-128-xts", nullptr},
};
// Stops the build when a row is missing or extra: 1087 - 1061 + 1 = 27 rows. It cannot notice two
// swapped rows, which would make by_nid answer with the wrong names.
static_assert(sizeof kObjects / sizeof kObjects[0] == OVISA_NID_LAST - OVISA_NID_FIRST + 1);

const ObjEntry* by_nid(int nid) {
  if (nid < OVISA_NID_FIRST || nid > OVISA_NID_LAST) return nullptr;
  // For example, OVISA_NID_SM4 is 1070, so its row is at index 9.
  return &kObjects[nid - OVISA_NID_FIRST];
}

template <typename Field>
int find(const char* text, Field field) {
  if (text == nullptr) return 0;
  for (const ObjEntry& e : kObjects) {
    const char* value = field(e);
    // The null test must come first: four rows have no OID, and strcmp on a null pointer is
    // undefined.
    if (value != nullptr && std::strcmp(value, text) == 0) return e.nid;
  }
  return 0;
}

}  // namespace

const char* ovisa_obj_nid2sn(int nid) {
  const ObjEntry* e = by_nid(nid);
  return e ? e->sn : nullptr;
}
const char* ovisa_obj_nid2ln(int nid) {
  const ObjEntry* e = by_nid(nid);
  return e ? e->ln : nullptr;
}
const char* ovisa_obj_nid2oid(int nid) {
  const ObjEntry* e = by_nid(nid);
  // Null has two meanings here: an identifier outside the table, or one such as
  // OVISA_NID_SM4_128_CTR that has no OID.
  return e ? e->oid : nullptr;
}
int ovisa_obj_sn2nid(const char* sn) {
  return find(sn, [](const ObjEntry& e) { return e.sn; });
}
int ovisa_obj_ln2nid(const char* ln) {
  return find(ln, [](const ObjEntry& e) { return e.ln; });
}
int ovisa_obj_oid2nid(const char* dotted) {
  return find(dotted, [](const ObjEntry& e) { return e.oid; });
}
int ovisa_obj_txt2nid(const char* text) {
  // No identifier is 0, so 0 means no match and moves on to the next column. "sm4-128-cbc" fails
  // as a short name and is then found as a long name, giving 1077.
  if (int nid = ovisa_obj_sn2nid(text)) return nid;
  if (int nid = ovisa_obj_ln2nid(text)) return nid;
  return ovisa_obj_oid2nid(text);
}
ASN1_OBJECT* ovisa_obj_nid2obj(int nid) {
  const char* oid = ovisa_obj_nid2oid(nid);
  // The 1 makes OpenSSL accept only the dotted form, so its own name table is not consulted.
  return oid ? OBJ_txt2obj(oid, 1) : nullptr;
}
