// The bank's two addresses that the key tool shows and opens when an
// enterprise key is plugged in (build settings TUVK_BANK_SITE_URL and
// TUVK_EBANK_LOGIN_URL).
#ifndef TUVK_KEYTOOL_BANK_ADDRESSES_H
#define TUVK_KEYTOOL_BANK_ADDRESSES_H

extern const char kBankSiteUrl[];
extern const char kEBankLoginUrl[];

#endif
