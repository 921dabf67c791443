#pragma once
// Texts of the handler's load and certificate errors: the names of the
// network error codes and certificate status bits the pages know (the
// engine's numbering of the bank's first client), WebKit's errors in those
// codes, and the small HTML pages built from them.

#include <string>

#include <gio/gio.h>

// "data:<mime_type>;base64," and the Base64 text of data, percent-encoded.
std::string GetDataURI(const std::string& data, const std::string& mime_type);

// The name of a network error code, "UNKNOWN" for codes not in the table.
std::string GetErrorString(int code);

// The names of the known certificate status bits set in status, each
// followed by "<br/>"; "&nbsp;" when none is set.
std::string GetCertStatusString(unsigned int status);

// An HTML table head with the status row when certstatus is not 0. The
// certificate itself adds nothing.
std::string GetCertificateInformation(GTlsCertificate* cert, unsigned int certstatus);

// The page shown for a failed load when the engine shows none of its own.
std::string LoadFailedPage(const std::string& strFailedUrl, const std::string& strErrorText, int nErrorCode);

// The page for a certificate error, with "Continue" (back to the login
// page) and "Exit".
std::string CertificateErrorPage(const std::string& strFailedUrl, int nErrorCode, const std::string& strErrorText);

// The page shown in place of strUrl when its web process ended twice in a
// short time: what happened, and a link that loads strUrl again.
std::string ProcessEndedPage(const std::string& strUrl);

// A failed load's code: a cancelled or interrupted load is -3 (aborted).
int LoadErrorCode(const GError* pError);

// A TLS verification failure's code: -200 bad identity, -201 expired or not
// yet valid, -202 unknown authority; 0 for anything else.
int CertErrorCode(GTlsCertificateFlags flags);

// A single-quoted JavaScript string literal of text.
std::string JsSingleQuoted(const std::string& strText);
