#ifndef TUVK_SM2GROUP_H
#define TUVK_SM2GROUP_H

#include <cstdint>

#include <mbedtls/ecp.h>

// The SM2 recommended curve (GM/T 0003 part 5) beside the elliptic-curve
// library's own curves. Group identifier 13 means SM2 here (the library uses
// 13 for Curve448, which these look-ups therefore leave out); 1 to 12 are the
// library's curves.
//
// The library's group copy, its key-pair check (mbedtls_ecp_check_pub_priv)
// and its ECDH, ECDSA and pk helpers reload a group by its identifier, which
// would turn an SM2 group into Curve448: give an SM2 group only to code that
// works on the group as it is (point arithmetic, key generation, point and
// scalar checks), and copy groups with tuvk_ecp_group_copy.

enum { TUVK_ECP_DP_GMSM2 = 13, TUVK_TLS_ID_GMSM2 = 128 };

// Frees grp, then loads curve id. 0, or MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE
// (with grp freed) for an unknown identifier, or a big-number error.
int tuvk_ecp_group_load(mbedtls_ecp_group* grp, int id);
// dst = src, reloading src's curve through tuvk_ecp_group_load.
int tuvk_ecp_group_copy(mbedtls_ecp_group* dst, const mbedtls_ecp_group* src);

// Curve list: the library's curves (without Curve448) followed by "gmsm2";
// ends with an entry whose grp_id is MBEDTLS_ECP_DP_NONE.
const mbedtls_ecp_curve_info* tuvk_ecp_curve_list(void);
// Identifiers of the list, ending with MBEDTLS_ECP_DP_NONE.
const mbedtls_ecp_group_id* tuvk_ecp_grp_id_list(void);
const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_grp_id(int id);
const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_tls_id(uint16_t tlsId);
const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_name(const char* name);

#endif
