/*
 * Builds test certificates by running the openssl program step by step: a key, a request, a
 * signing by a throwaway CA, and a conversion to DER. Each step reads files the earlier ones left
 * under the same base path, so the order is fixed and a failed step ends the chain with an empty
 * path. The date helpers give text for the validity fields, and the field reader gets single
 * values back out of a finished DER file.
 */
#include "CertFactory.h"

#include <gtest/gtest.h>

#include <ctime>

#include "TestSupport.h"

using testsupport::RunProgram;
using testsupport::WriteAll;

namespace {

// MakeCert edits this text by searching for "index.txt" and "serial = serial"; if either spelling
// changes here, the search fails and replace throws.
const char kCaConfig[] =
    "[ca]\ndefault_ca = ca_any\n"
    "[ca_any]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
    "default_md = sha256\npolicy = policy_any\nunique_subject = no\nemail_in_dn = no\n"
    "[policy_any]\ncommonName = optional\n"
    "[req]\ndistinguished_name = dn\n[dn]\n";

// The failed expectation does not stop the caller, hence the returned bool. The message uses
// argv[1], so argv needs at least two entries.
bool Run(const std::vector<std::string>& argv) {
    std::string output;
    const int status = RunProgram(argv, "", &output, 60);
    EXPECT_EQ(status, 0) << argv[1] << ": " << output;
    return status == 0;
}

bool MakeKey(const std::string& path, const std::string& keyType) {
    if (keyType == "sm2")
        return Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2",
                    "-out", path});
    return Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", path});
}

}  // namespace

std::string MakeCert(const std::string& dir, const std::string& name, const CertSpec& spec) {
    const std::string base = dir + "/" + name;
    const std::string md = spec.keyType == "sm2" ? "sm3" : "sha256";
    const std::string config = base + ".cnf";
    WriteAll(base + ".index", std::string());
    // The signing takes its serial number from this file.
    WriteAll(base + ".serial", spec.serialHex + "\n");
    // openssl ca resolves its files against the working folder.
    testsupport::ScopedCwd cwd(dir);
    std::string cfg = kCaConfig;
    // The whole assignment is matched for the serial, since "serial" alone would hit the key left
    // of the equals sign. The name "rsa_sign" gives "database = rsa_sign.index".
    cfg.replace(cfg.find("index.txt"), 9, name + ".index");
    cfg.replace(cfg.find("serial = serial"), 15, "serial = " + name + ".serial");
    WriteAll(config, cfg);

    if (!MakeKey(base + ".key", spec.keyType)) return "";
    if (!Run({"openssl", "req", "-new", "-utf8", "-key", base + ".key", "-subj", spec.subject, "-config",
              config, "-out", base + ".csr"}))
        return "";
    std::vector<std::string> sign = {"openssl", "ca", "-batch", "-config", config,
                                     "-in", base + ".csr", "-out", base + ".pem",
                                     "-startdate", spec.notBefore, "-enddate", spec.notAfter,
                                     "-notext", "-preserveDN", "-md", md};
    if (spec.issuer.empty()) {
        sign.insert(sign.end(), {"-selfsign", "-keyfile", base + ".key"});
    } else {
        // The issuer is a second, self-signed certificate with its own key of the same type, so
        // one digest suits both signatures.
        if (!MakeKey(base + ".cakey", spec.keyType)) return "";
        if (!Run({"openssl", "req", "-new", "-utf8", "-x509", "-key", base + ".cakey", "-subj", spec.issuer,
                  "-" + md, "-days", "7300", "-config", config, "-out", base + ".ca.pem"}))
            return "";
        sign.insert(sign.end(), {"-cert", base + ".ca.pem", "-keyfile", base + ".cakey"});
    }
    if (!Run(sign)) return "";
    if (!Run({"openssl", "x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"}))
        return "";
    return base + ".der";
}

std::string DaysFromNow(long days) { return SecondsFromNow(days * 86400); }

std::string SecondsFromNow(long seconds) {
    const time_t when = time(nullptr) + seconds;
    struct tm fields;
    gmtime_r(&when, &fields);
    char text[32];
    // 2 January 2030, 03:04:05 UTC becomes "300102030405Z". Two year digits in UTCTime reach only
    // to 2049.
    strftime(text, sizeof(text), "%y%m%d%H%M%SZ", &fields);
    return text;
}

std::string OpensslField(const std::string& derPath, const std::string& option) {
    std::string output;
    EXPECT_EQ(RunProgram({"openssl", "x509", "-inform", "DER", "-in", derPath, "-noout", option,
                          "-nameopt", "utf8", "-dateopt", "iso_8601"},
                         "", &output),
              0);
    // Only the first equals sign ends the prefix; those inside a distinguished name stay in the
    // value.
    const size_t eq = output.find('=');
    if (eq == std::string::npos) return "";
    std::string value = output.substr(eq + 1);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}
