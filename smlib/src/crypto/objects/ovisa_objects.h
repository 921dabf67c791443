// libovisa's registry of the SM algorithms: identifiers with their short and
// long names and object identifiers, the built-in SM2 curve, the cipher and
// digest name tables, the engine method kinds, the extra-data classes and the
// error texts. The identifiers are libovisa's own numbers; they are not
// entered into OpenSSL's object table (whose numbers mean other things).
#ifndef OVISA_CRYPTO_OBJECTS_OVISA_OBJECTS_H
#define OVISA_CRYPTO_OBJECTS_OVISA_OBJECTS_H

#include <cstddef>

#include <openssl/ec.h>

// Identifiers.
enum : int {
  OVISA_NID_ISO_CN = 1061,
  OVISA_NID_CCSTC = 1062,
  OVISA_NID_SM2 = 1063,  // also the built-in SM2 curve
  OVISA_NID_SM2SIGN = 1064,
  OVISA_NID_SM2KEYEX = 1065,
  OVISA_NID_SM2ENCRYPT = 1066,
  OVISA_NID_SM3 = 1067,
  OVISA_NID_SM3NONKEY = 1068,
  OVISA_NID_SM3KEY = 1069,
  OVISA_NID_SM4 = 1070,
  OVISA_NID_SM2PRIME256V1 = 1071,
  OVISA_NID_SM2DSA_WITH_SM3 = 1072,
  OVISA_NID_SM2DSA_WITH_SHA1 = 1073,
  OVISA_NID_SM2DSA_WITH_SHA256 = 1074,
  OVISA_NID_SM3_WITH_RSA = 1075,
  OVISA_NID_SM4_128_ECB = 1076,
  OVISA_NID_SM4_128_CBC = 1077,
  OVISA_NID_SM4_128_OFB = 1078,
  OVISA_NID_SM4_128_CFB = 1079,
  OVISA_NID_SM4_128_WRAP = 1080,
  OVISA_NID_SM4_128_GCM = 1081,
  OVISA_NID_SM4_128_CCM = 1082,
  OVISA_NID_SM4_128_WRAP_PAD = 1083,
  OVISA_NID_SM4_128_CFB1 = 1084,
  OVISA_NID_SM4_128_CFB8 = 1085,
  OVISA_NID_SM4_128_CTR = 1086,
  OVISA_NID_SM4_128_XTS = 1087,
};
constexpr int OVISA_NID_FIRST = 1061;
constexpr int OVISA_NID_LAST = 1087;
constexpr int OVISA_NUM_NID = 1088;  // identifiers 0 .. 1087

// Object table lookups; 0 (undefined) or null when unknown.
const char* ovisa_obj_nid2sn(int nid);
const char* ovisa_obj_nid2ln(int nid);
const char* ovisa_obj_nid2oid(int nid);        // dotted text, null when none
int ovisa_obj_sn2nid(const char* sn);
int ovisa_obj_ln2nid(const char* ln);
int ovisa_obj_oid2nid(const char* dotted);
int ovisa_obj_txt2nid(const char* text);       // short name, long name or dotted OID
// A new OpenSSL object for the identifier's OID (caller frees), or null.
ASN1_OBJECT* ovisa_obj_nid2obj(int nid);

// Built-in curves: OVISA_NID_SM2 builds the SM2 recommended curve on
// OpenSSL's default prime-field method; any other identifier gives null.
EC_GROUP* ovisa_ec_group_new_by_curve_name(int nid);
// A prime-field curve from hexadecimal p, a, b, generator and order (the
// generator must lie on the curve), or null. With check_prime, p must also
// pass a primality test.
EC_GROUP* ovisa_ec_group_from_hex(const char* hex_p, const char* hex_a, const char* hex_b,
                                  const char* hex_Gx, const char* hex_Gy, const char* hex_order,
                                  bool check_prime);
struct ovisa_ec_builtin_curve {
  int nid;
  const char* comment;
};
// The built-in curve list (the SM2 curve last); count entries.
const ovisa_ec_builtin_curve* ovisa_ec_builtin_curves(size_t* count);

// Name tables, filled in order on first use: ciphers (SM4 descriptors under
// their short and long names, then "SM4"/"sm4" for SM4-128-CBC) and digests.
const EVP_CIPHER* ovisa_get_cipherbyname(const char* name);
const EVP_MD* ovisa_get_digestbyname(const char* name);
// Signature algorithm table: digest and key type of a signature identifier.
int ovisa_find_sigid_algs(int signid, int* dignid, int* pkeynid);

// Engine method kinds and their defaults.
enum ovisa_engine_kind : int { OVISA_ENGINE_SM2DH = 0, OVISA_ENGINE_SM2DSA = 1, OVISA_ENGINE_SM2ED = 2 };
constexpr unsigned OVISA_ENGINE_METHOD_SM2DH = 0x1000;
constexpr unsigned OVISA_ENGINE_METHOD_SM2DSA = 0x2000;
constexpr unsigned OVISA_ENGINE_METHOD_SM2ED = 0x4000;
constexpr unsigned OVISA_ENGINE_METHOD_ALL = 0xFFFF;

// An engine of libovisa's own: an id, a name and one method slot per kind.
struct ovisa_engine;
ovisa_engine* ovisa_engine_new(const char* id, const char* name);
void ovisa_engine_free(ovisa_engine* e);  // also removes it from every table
const char* ovisa_engine_get_id(const ovisa_engine* e);
int ovisa_engine_set_method(ovisa_engine* e, ovisa_engine_kind kind, const void* method);  // 1
const void* ovisa_engine_get_method(const ovisa_engine* e, ovisa_engine_kind kind);
// Enters the engine in the kind's table when it has a method of the kind; 1.
int ovisa_engine_register(ovisa_engine* e, ovisa_engine_kind kind);
void ovisa_engine_unregister(ovisa_engine* e, ovisa_engine_kind kind);
// Makes the engine the kind's default when it has a method of the kind; 1.
int ovisa_engine_set_default(ovisa_engine* e, ovisa_engine_kind kind);
// Sets the defaults for every kind whose flag is in flags (order SM2DH,
// SM2ED, SM2DSA); 1, or 0 at the first failure.
int ovisa_engine_set_default_flags(ovisa_engine* e, unsigned flags);
// "SM2DH", "SM2DSA", "SM2ED", "ALL", comma-separated; 0 for an unknown name.
int ovisa_engine_set_default_string(ovisa_engine* e, const char* def_list);
// The default engine of the kind, or null.
ovisa_engine* ovisa_engine_get_default(ovisa_engine_kind kind);
// The default engine's method for the kind, or null when no default engine.
const void* ovisa_engine_get_default_method(ovisa_engine_kind kind);
// Empties every kind's table.
void ovisa_engine_unregister_all();

// Extra-data classes of the SM2 data records.
enum : int { OVISA_EX_INDEX_SM2DSA = 14, OVISA_EX_INDEX_SM2DH = 15, OVISA_EX_INDEX_SM2ED = 16 };
constexpr int OVISA_EX_INDEX_COUNT = 17;
// A new index in the class (0, 1, ...), or -1 for a class outside 14..16.
int ovisa_get_ex_new_index(int class_index);

// Error libraries of the SM2 code and their texts. Raised errors go to
// OpenSSL's error queue under a library number assigned at run time.
enum : int { OVISA_ERR_LIB_SM2DSA = 53, OVISA_ERR_LIB_SM2DH = 54, OVISA_ERR_LIB_SM2ED = 55 };
struct ovisa_err_text {
  int code;          // function or reason code
  const char* text;  // null ends a table
};
// Loads the function and reason texts of one library once: when its texts
// are known already, returns 1 at once. 1, or 0 on failure.
int ovisa_err_load_strings(int lib, const ovisa_err_text* functions, const ovisa_err_text* reasons);
const char* ovisa_err_func_string(int lib, int func);
const char* ovisa_err_reason_string(int lib, int reason);
// Puts an error on OpenSSL's queue under the library; the function code is
// kept as the entry's data text.
void ovisa_err_put(int lib, int func, int reason, const char* file, int line);
#define OVISA_ERR_PUT(lib, func, reason) ovisa_err_put((lib), (func), (reason), __FILE__, __LINE__)
// The OpenSSL library number behind one of ours (0 if not one of ours), and
// back: which of ours an error code of the queue belongs to (0 if none).
int ovisa_err_openssl_lib(int lib);
int ovisa_err_lib_of(unsigned long packed);

#endif  // OVISA_CRYPTO_OBJECTS_OVISA_OBJECTS_H
