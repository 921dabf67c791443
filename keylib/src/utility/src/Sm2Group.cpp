/*
 * Adds the SM2 curve to the curves of mbedtls, both for loading a group and for looking up curve
 * data. Ids 1 to 12 are passed on to the library, the SM2 id is served from the constants here,
 * and other ids are refused. The lookups by id, TLS id and name all walk one combined table, built
 * from the library's list on first use, and answer null when nothing matches.
 */
#include "Sm2Group.h"

#include <cstring>
#include <vector>

#include "Sm2FastReduction.h"

namespace {

// GM/T 0003 part 5, recommended 256-bit curve, big-endian.
const unsigned char kP[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                              0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A equals P - 3, as the last bytes FC and FF show. It is stored in full, not left unset, which is
// the library's shorthand for -3.
const unsigned char kA[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                              0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
const unsigned char kB[32] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                              0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                              0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
const unsigned char kGx[32] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                               0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                               0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const unsigned char kGy[32] = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
                               0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
                               0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};
// The order of G, and so the bound for scalars. It matches P in the first 16 bytes only; the two
// cannot stand in for each other.
const unsigned char kN[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6,
                              0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

const int kLibraryFirstId = 1;
const int kLibraryLastId = 12;

const mbedtls_ecp_curve_info kGmsm2Info = {static_cast<mbedtls_ecp_group_id>(TUVK_ECP_DP_GMSM2),
                                           TUVK_TLS_ID_GMSM2, 256, "gmsm2"};

int loadSm2(mbedtls_ecp_group* grp) {
  int ret;
  // The first failing step ends the chain, and the group is freed so that no half-loaded curve is
  // left behind.
  if ((ret = mbedtls_mpi_read_binary(&grp->P, kP, sizeof(kP))) != 0 ||
      (ret = mbedtls_mpi_read_binary(&grp->A, kA, sizeof(kA))) != 0 ||
      (ret = mbedtls_mpi_read_binary(&grp->B, kB, sizeof(kB))) != 0 ||
      (ret = mbedtls_mpi_read_binary(&grp->G.X, kGx, sizeof(kGx))) != 0 ||
      (ret = mbedtls_mpi_read_binary(&grp->G.Y, kGy, sizeof(kGy))) != 0 ||
      (ret = mbedtls_mpi_lset(&grp->G.Z, 1)) != 0 || (ret = mbedtls_mpi_read_binary(&grp->N, kN, sizeof(kN))) != 0) {
    mbedtls_ecp_group_free(grp);
    return ret;
  }
  grp->pbits = mbedtls_mpi_bitlen(&grp->P);
  grp->nbits = mbedtls_mpi_bitlen(&grp->N);
  grp->h = 0;  // the numbers live on the heap: the group frees them
  // The library calls this on products of up to 512 bits and then adds or subtracts P itself until
  // the result lies in 0..P-1.
  grp->modp = tuvk_ecp_mod_gmsm2;
  grp->id = static_cast<mbedtls_ecp_group_id>(TUVK_ECP_DP_GMSM2);
  return 0;
}

// Both lists hold the same curves in the same order and end with a NONE entry, where the lookups
// stop. They are not changed after construction, so pointers into them stay valid.
struct CurveTables {
  std::vector<mbedtls_ecp_curve_info> curves;
  std::vector<mbedtls_ecp_group_id> ids;

  CurveTables() {
    for (const mbedtls_ecp_curve_info* c = mbedtls_ecp_curve_list(); c->grp_id != MBEDTLS_ECP_DP_NONE; ++c) {
      // The lookup by id takes the first match, so the library's entry under this number would
      // hide SM2.
      if (static_cast<int>(c->grp_id) == TUVK_ECP_DP_GMSM2) continue;  // the library's Curve448
      curves.push_back(*c);
    }
    curves.push_back(kGmsm2Info);
    for (const mbedtls_ecp_curve_info& c : curves) ids.push_back(c.grp_id);
    curves.push_back(mbedtls_ecp_curve_info{MBEDTLS_ECP_DP_NONE, 0, 0, nullptr});
    ids.push_back(MBEDTLS_ECP_DP_NONE);
  }
};

const CurveTables& tables() {
  static const CurveTables t;
  return t;
}

}  // namespace

int tuvk_ecp_group_load(mbedtls_ecp_group* grp, int id) {
  if (id >= kLibraryFirstId && id <= kLibraryLastId) {
    return mbedtls_ecp_group_load(grp, static_cast<mbedtls_ecp_group_id>(id));
  }
  // Freed first because init only resets the fields and would leak the old numbers; grp must
  // therefore have been initialised before. An unknown id leaves it empty.
  mbedtls_ecp_group_free(grp);
  mbedtls_ecp_group_init(grp);
  if (id != TUVK_ECP_DP_GMSM2) return MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE;
  return loadSm2(grp);
}

// Reloads the curve by its id instead of duplicating numbers, so parameters changed by hand in src
// are not carried over.
int tuvk_ecp_group_copy(mbedtls_ecp_group* dst, const mbedtls_ecp_group* src) {
  if (dst == src) return 0;
  return tuvk_ecp_group_load(dst, src->id);
}

const mbedtls_ecp_curve_info* tuvk_ecp_curve_list(void) { return tables().curves.data(); }

const mbedtls_ecp_group_id* tuvk_ecp_grp_id_list(void) { return tables().ids.data(); }

const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_grp_id(int id) {
  for (const mbedtls_ecp_curve_info* c = tuvk_ecp_curve_list(); c->grp_id != MBEDTLS_ECP_DP_NONE; ++c) {
    if (c->grp_id == id) return c;
  }
  return nullptr;
}

const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_tls_id(uint16_t tlsId) {
  for (const mbedtls_ecp_curve_info* c = tuvk_ecp_curve_list(); c->grp_id != MBEDTLS_ECP_DP_NONE; ++c) {
    if (c->tls_id == tlsId) return c;
  }
  return nullptr;
}

const mbedtls_ecp_curve_info* tuvk_ecp_curve_info_from_name(const char* name) {
  if (name == nullptr) return nullptr;
  // The closing entry has a null name, so the loop has to stop before strcmp sees it.
  for (const mbedtls_ecp_curve_info* c = tuvk_ecp_curve_list(); c->grp_id != MBEDTLS_ECP_DP_NONE; ++c) {
    if (std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}
