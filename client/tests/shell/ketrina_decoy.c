/* A library that exports the set-up names of libketrina as well; preloaded
 * into a process, it must never be the one the page handler calls. */
#include <stdio.h>
#include <stdlib.h>

static void Mark(const char* pszWhat) {
  const char* pszFile = getenv("KETRINA_DECOY_MARK");
  FILE* pFile = pszFile != NULL ? fopen(pszFile, "a") : NULL;
  if (pFile == NULL) return;
  fputs(pszWhat, pFile);
  fclose(pFile);
}

void initialize(int mode) { (void)mode; Mark("initialize "); }
void setCipherVersion(int version) { (void)version; Mark("setCipherVersion "); }
