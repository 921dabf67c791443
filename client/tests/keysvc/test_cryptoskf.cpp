// SKF library access over the test SKF library: which certificates a reading
// yields, its failure texts, name-list limits, and that every reading leaves
// the library unloaded and no descriptor behind.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CertFactory.h"
#include "CryptoSKF.h"
#include "SkfDoubleConfig.h"
#include "TestSupport.h"

namespace {

// The three library paths come from the build as macros. They differ in which SKF functions they
// offer, which is what the failure and probe tests choose between.
const char kDouble[] = SKF_DOUBLE_PATH;
const char kDoubleNoClose[] = SKF_DOUBLE_NOCLOSE_PATH;
const char kDoubleRandom[] = SKF_DOUBLE_RANDOM_PATH;  // with SKF_GenRandom
// Part of a file name, searched for in the memory map to tell whether a test library is still
// loaded.
const char kDoubleFile[] = "libtuvk_skf_double";

// Certificates are made once for the whole suite, because each one takes several openssl runs. The
// scratch folder for descriptions is a plain member, so each test gets its own.
class CryptoSkf : public testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new testsupport::ScratchDir("skfcerts");
        CertSpec rsa;
        rsa.subject = "/C=CN/CN=RSA Signer";
        rsaSign_ = MakeCert(certs_->path(), "rsa_sign", rsa);
        CertSpec sm2;
        sm2.keyType = "sm2";
        sm2.subject = "/C=CN/CN=SM2 Signer";
        sm2Sign_ = MakeCert(certs_->path(), "sm2_sign", sm2);
        // Only the subject changes, so both SM2 certificates share the default serial and dates;
        // tests tell them apart by common name.
        sm2.subject = "/C=CN/CN=SM2 Encrypter";
        sm2Enc_ = MakeCert(certs_->path(), "sm2_enc", sm2);
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }

    // One reading with a fresh instance; the library must be gone afterwards.
    int Read(const char* library, std::vector<CCerInfo>& certs, std::string* lastErr = nullptr) {
        CCryptoSKF skf;
        const int result = skf.GetCertFromUSBKey(library, certs);
        // Checked while the instance is still alive, so the unloading must have been done by the
        // reading itself and not by the destructor.
        EXPECT_EQ(skf.m_hSKF, nullptr);
        EXPECT_FALSE(IsMapped(kDoubleFile));
        if (lastErr != nullptr) *lastErr = skf.m_strLastErr;
        return result;
    }

    static testsupport::ScratchDir* certs_;
    static std::string rsaSign_, sm2Sign_, sm2Enc_;
    testsupport::ScratchDir dir_{"skfdouble"};
};

testsupport::ScratchDir* CryptoSkf::certs_ = nullptr;
std::string CryptoSkf::rsaSign_, CryptoSkf::sm2Sign_, CryptoSkf::sm2Enc_;

TEST_F(CryptoSkf, FailuresGiveTheirResultAndText) {
    struct Case {
        const char* name;
        std::vector<SkfKey> keys;
        const char* library;
        int result;
        const char* lastErr;
    };
    const std::string name253(253, 'K'), name254(254, 'K');
    // The name list holds the name, its terminator and a closing zero: 254 + 2 = 256 bytes is
    // refused, 253 + 2 = 255 is still read. The -2 and -3 in the enumeration texts are the inner
    // results; the reading itself returns -1 for all of them.
    const Case cases[] = {
        {"no key", {}, kDouble, -1, "Failed to enum Dev -3"},
        {"missing library", {{"KEY1", {}}}, "/nonexistent/libnone.so", -1, "Failed to enum Dev -3"},
        {"without SKF_CloseHandle", {{"KEY1", {}}}, kDoubleNoClose, -1, "Failed to enum Dev -3"},
        {"device list of 256 bytes", {{name254, {}}}, kDouble, -1, "Failed to enum Dev -2"},
        {"key cannot be opened", {{"KEY1", {}, false}}, kDouble, -2, "Failed to connect Dev KEY1"},
        {"no application", {{"KEY1", {}}}, kDouble, -3, "Failed to enum application 0"},
        {"device list of 255 bytes", {{name253, {{"APP", {{"C1", rsaSign_, ""}}}}}}, kDouble, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The description must exist before Read, since the library finds it through the
        // environment variable this object sets.
        SkfDoubleConfig config(dir_.path(), c.keys);
        std::vector<CCerInfo> certs;
        std::string lastErr;
        EXPECT_EQ(Read(c.library, certs, &lastErr), c.result);
        EXPECT_EQ(lastErr, c.lastErr);
        EXPECT_EQ(certs.size(), c.result == 1 ? 1u : 0u);
        EXPECT_EQ(config.Loads(), config.Unloads());
        // A library that cannot be opened logs nothing. In all other cases it is loaded once, even
        // when the reading fails, and the line above demands a matching unload.
        EXPECT_EQ(config.Loads(), std::string(c.library) == "/nonexistent/libnone.so" ? 0 : 1);
    }
}

TEST_F(CryptoSkf, WalksApplicationsAndContainersOfTheFirstKey) {
    // Application 1 has no containers; application 2 a container with only a
    // signing certificate, then one with both; application 3 a container
    // list over 1024 bytes whose last container holds a certificate. The
    // second key is never read.
    std::vector<SkfContainer> many;
    // Each name has 51 or 52 characters, so with terminators the 30 names take 10 × 52 + 20 × 53 =
    // 1580 bytes. The letter repeats after 26 names, but the number at the end keeps them
    // distinct.
    for (int i = 0; i < 30; ++i) many.push_back({"container-" + std::string(40, 'a' + i % 26) + std::to_string(i), "", ""});
    // Only the last container has a certificate, so a list cut short at 1024 bytes would lose it
    // and the count of four would fail.
    many.back().enc = rsaSign_;
    const std::vector<SkfKey> keys = {
        {"KEY1",
         {{"EMPTY", {}},
          {"APP", {{"signonly", rsaSign_, ""}, {"both", sm2Sign_, sm2Enc_}}},
          {"LONGLIST", many}}},
        {"KEY2", {{"APP", {{"other", sm2Enc_, sm2Enc_}}}}},
    };
    // The same certificates must come out whether the library ends its name lists with two zeros,
    // one or none.
    for (int trailingZeros : {2, 1, 0}) {
        SCOPED_TRACE(trailingZeros);
        SkfDoubleConfig config(dir_.path(), keys, trailingZeros);
        std::vector<CCerInfo> certs;
        ASSERT_EQ(Read(kDouble, certs), 1);
        ASSERT_EQ(certs.size(), 4u);
        // The order is that of the walk: applications in turn, containers in turn, and the signing
        // certificate before the encryption one. Usage 1 is signing and 0 encryption; type 0 is
        // RSA and 1 SM2.
        const struct {
            const char* cn;
            int usage;
            int type;
        } expected[] = {{"RSA Signer", 1, 0}, {"SM2 Signer", 1, 1}, {"SM2 Encrypter", 0, 1}, {"RSA Signer", 0, 0}};
        for (size_t i = 0; i < certs.size(); ++i) {
            EXPECT_EQ(certs[i].strCerCN, expected[i].cn) << i;
            EXPECT_EQ(certs[i].nCertUsage, expected[i].usage) << i;
            EXPECT_EQ(certs[i].nCertType, expected[i].type) << i;
            EXPECT_TRUE(certs[i].bValidityRead) << i;
        }
        EXPECT_EQ(config.Loads(), 1);
        EXPECT_EQ(config.Unloads(), 1);
    }
}

// A walk asks the key for random bytes only after the key failed an answer
// (here a container that gives no certificate; one that gives one of its
// two is not such a failure), and walks again only when the answer says the
// channel is gone (SAR_FAIL), three walks in all. Each walk loads the
// library once.
TEST_F(CryptoSkf, ProbesOnlyAfterAFailedAnswerAndWalksAgainOnlyForALostChannel) {
    // Three containers hold 1 + 1 + 2 = 4 certificates. Two of them lack one of the pair, which
    // must not count as a failed answer.
    const std::vector<SkfKey> singles = {
        {"KEY1", {{"APP", {{"signonly", rsaSign_, ""}, {"enconly", "", sm2Enc_}, {"both", sm2Sign_, sm2Enc_}}}}}};
    // The container "nothing" gives no certificate at all and so is the failed answer that makes a
    // walk probe the key.
    const std::vector<SkfKey> failing = {{"KEY1", {{"APP", {{"signonly", rsaSign_, ""}, {"nothing", "", ""}}}}}};
    const std::vector<SkfKey> noApplication = {{"KEY1", {}}};
    struct Case {
        const char* name;
        // A reference, so the key lists above have to outlive the table.
        const std::vector<SkfKey>& keys;
        const char* library;
        unsigned long randomAnswer;
        int result;
        size_t certs;
        int walks;
        int probes;
    };
    // The first two cases set SAR_FAIL although no probe is expected: were one made, it would show
    // as extra walks as well as in the probe count. In the last case each of the three walks
    // probes once, and the reading still succeeds with one certificate, so results of repeated
    // walks are not added up.
    const Case cases[] = {
        {"single certificates", singles, kDoubleRandom, SAR_FAIL, 1, 4, 1, 0},
        {"empty application list", noApplication, kDoubleRandom, SAR_FAIL, -3, 0, 1, 0},
        {"failed answer, no SKF_GenRandom", failing, kDouble, SAR_FAIL, 1, 1, 1, 0},
        {"failed answer, probe not supported", failing, kDoubleRandom, SAR_NOTSUPPORTYETERR, 1, 1, 1, 1},
        {"failed answer, probe answered", failing, kDoubleRandom, SAR_OK, 1, 1, 1, 1},
        {"failed answer, channel lost", failing, kDoubleRandom, SAR_FAIL, 1, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkfDoubleConfig config(dir_.path(), c.keys, 2, 0, c.randomAnswer);
        std::vector<CCerInfo> certs;
        EXPECT_EQ(Read(c.library, certs), c.result);
        EXPECT_EQ(certs.size(), c.certs);
        EXPECT_EQ(config.Loads(), c.walks);
        EXPECT_EQ(config.Unloads(), c.walks);
        EXPECT_EQ(config.RandomCalls(), c.probes);
    }
}

TEST_F(CryptoSkf, EnumDevLeavesTheLibraryLoadedOnlyOnSuccess) {
    SkfDoubleConfig config(dir_.path(), {{"KEY1", {}}, {"KEY2", {}}});
    CCryptoSKF skf;
    char list[256];
    // A null path is refused before anything is loaded, unlike the later refusals, which start
    // from a loaded library.
    EXPECT_EQ(skf.CS_EnumDev(nullptr, list), -1);
    ASSERT_EQ(skf.CS_EnumDev(kDouble, list), 0);
    EXPECT_NE(skf.m_hSKF, nullptr);
    // The length of 10 is given explicitly, because a string built from the literal alone would
    // end at the first zero.
    EXPECT_EQ(std::string(list, 10), std::string("KEY1\0KEY2\0", 10));
    skf.UnloadLibrarySKF();
    EXPECT_EQ(skf.m_hSKF, nullptr);
    EXPECT_FALSE(IsMapped(kDoubleFile));

    // Refused arguments are failures too: the library a successful call
    // left loaded goes.
    struct Case {
        const char* name;
        const char* library;
        bool withList;
    };
    const Case refused[] = {{"no path", nullptr, true}, {"no buffer", kDouble, false}, {"empty path", "", true}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A successful call comes first in each round, so that there is a loaded library for the
        // refused call to drop.
        ASSERT_EQ(skf.CS_EnumDev(kDouble, list), 0);
        ASSERT_TRUE(IsMapped(kDoubleFile));
        // Only the sign is checked here, as the refusals need not share one error number.
        EXPECT_LT(skf.CS_EnumDev(c.library, c.withList ? list : nullptr), 0);
        EXPECT_EQ(skf.m_hSKF, nullptr);
        EXPECT_FALSE(IsMapped(kDoubleFile));
    }
}

TEST(CryptoSkfNames, GetNameListStaysWithinTheSize) {
    struct Case {
        std::string list;
        int capacity;
        std::vector<std::string> names;
        int counted;
    };
    // Strings are built with a length to keep their inner zeros. The third list has no terminator,
    // so its last name ends at the size; in the fourth, size 3 cuts "BC" to "B". With room for 2
    // of 3 names, two are stored but three are counted. The 300-character name is shortened to
    // 255.
    const Case cases[] = {
        {std::string("A\0BC\0\0", 6), 4, {"A", "BC"}, 2},
        {std::string("A\0BC\0", 5), 4, {"A", "BC"}, 2},
        {std::string("A\0BC", 4), 4, {"A", "BC"}, 2},
        {std::string("A\0BC\0\0", 3), 4, {"A", "B"}, 2},
        {std::string("A\0B\0C\0\0", 7), 2, {"A", "B"}, 3},
        {std::string("", 0), 4, {}, 0},
        {std::string("\0", 1), 4, {}, 0},
        {std::string(300, 'N') + std::string("\0\0", 2), 1, {std::string(255, 'N')}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::ToHex(c.list));
        // An exact-size copy, so that a read past the size is caught by the
        // sanitizer build of this test.
        std::vector<char> list(c.list.begin(), c.list.end());
        // Without slots the call only counts, and the count passed in is overwritten. In the
        // second call the same argument carries the capacity in and the number of stored names
        // out.
        int count = -1;
        CCryptoSKF::GetNameList(list.data(), list.size(), nullptr, &count);
        EXPECT_EQ(count, c.counted);
        std::vector<Struce_SKFName> slots(static_cast<size_t>(c.capacity));
        count = c.capacity;
        CCryptoSKF::GetNameList(list.data(), list.size(), slots.data(), &count);
        ASSERT_EQ(count, static_cast<int>(c.names.size()));
        for (int i = 0; i < count; ++i) EXPECT_EQ(std::string(slots[i].szName), c.names[i]);
    }
}

TEST_F(CryptoSkf, ManyReadingsLeaveNothingBehind) {
    SkfDoubleConfig config(dir_.path(), {{"KEY1", {{"APP", {{"C1", rsaSign_, sm2Enc_}}}}}});
    std::vector<CCerInfo> warmup;
    // The first reading may open descriptors that stay open for the process, so the baseline is
    // taken after it.
    ASSERT_EQ(Read(kDouble, warmup), 1);
    const int descriptors = testsupport::OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        CCryptoSKF skf;
        std::vector<CCerInfo> certs;
        ASSERT_EQ(skf.GetCertFromUSBKey(kDouble, certs), 1);
        ASSERT_EQ(certs.size(), 2u);
    }
    EXPECT_EQ(testsupport::OpenDescriptors(), descriptors);
    EXPECT_FALSE(IsMapped(kDoubleFile));
    EXPECT_EQ(config.Loads(), config.Unloads());
    // One warm-up reading and 1000 in the loop, each loading the library once.
    EXPECT_EQ(config.Loads(), 1001);
}

TEST_F(CryptoSkf, ReadingsFromSeveralThreads) {
    // The last argument makes SKF_EnumDev sleep 2 ms, which makes readings of different threads
    // more likely to overlap.
    SkfDoubleConfig config(dir_.path(), {{"KEY1", {{"APP", {{"C1", rsaSign_, sm2Enc_}}}}}}, 2, 2);
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 25; ++i) {
                CCryptoSKF skf;
                std::vector<CCerInfo> certs;
                // The comparison adds 1 only for a reading with both expected certificates in
                // order. Failures are thus gathered as numbers and asserted after the join.
                good[t] += skf.GetCertFromUSBKey(kDouble, certs) == 1 && certs.size() == 2 &&
                           certs[0].strCerCN == "RSA Signer" && certs[1].strCerCN == "SM2 Encrypter";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 25) << t;
    EXPECT_FALSE(IsMapped(kDoubleFile));
    // Only the balance is checked, without a fixed number of loads.
    EXPECT_EQ(config.Loads(), config.Unloads());
}

}  // namespace

namespace {

TEST_F(CryptoSkf, CertificateListText) {
    SkfDoubleConfig config(dir_.path(), {{"KEY1", {{"APP", {{"C1", rsaSign_, sm2Enc_}}}}}});
    CCryptoSKF skf;
    const std::string list = skf.GetCertList(kDouble);
    // The certificates' fields as CertFactory makes them: serial, validity
    // and subjects of the test certificates, each self-signed.
    EXPECT_EQ(list,
              "CertType=0,CN=RSA Signer,SN=0102030405060708,issuer=RSA Signer;DN=C=CN, CN=RSA Signer;"
              "CerNotAfter=2030-01-01 00:00:00;CerNotBefore=2024-01-01 00:00:00;\n\n"
              "CertType=1,CN=SM2 Encrypter,SN=0102030405060708,issuer=SM2 Encrypter;DN=C=CN, CN=SM2 Encrypter;"
              "CerNotAfter=2030-01-01 00:00:00;CerNotBefore=2024-01-01 00:00:00;\n\n");
    EXPECT_FALSE(IsMapped(kDoubleFile));

    // Uses the same folder, so it rewrites the JSON the first description wrote, and the same
    // instance now finds no key.
    SkfDoubleConfig none(dir_.path(), {});
    EXPECT_EQ(skf.GetCertList(kDouble), "");
    EXPECT_EQ(skf.m_strLastErr, "Failed to enum Dev -3");
    // Built without a default library, the default reading finds none.
    char devices[256];
    if (std::string(HARBROW_DEFAULT_SKF_PATH).empty()) {
        EXPECT_EQ(skf.CS_EnumDev(devices), -3);
    }
    EXPECT_EQ(skf.m_hSKF, nullptr);
}

TEST_F(CryptoSkf, PinCacheNeedsTheVendorFunction) {
    SkfDoubleConfig config(dir_.path(), {{"KEY1", {{"APP", {}}}}, {"KEY2", {}, false}});
    CCryptoSKF skf;
    // With the test library the call gets as far as loading it and fails with -4; a path that
    // cannot be loaded gives -1. Both hold for either second argument.
    EXPECT_EQ(skf.DelPinCachePtr(kDouble, "1"), -4);
    EXPECT_EQ(skf.DelPinCachePtr(kDouble, "0"), -4);
    EXPECT_EQ(skf.DelPinCachePtr("/nonexistent/libnone.so", "1"), -1);
    EXPECT_EQ(skf.DelPinCachePtr("/nonexistent/libnone.so", "0"), -1);
    EXPECT_EQ(skf.m_hSKF, nullptr);
    EXPECT_FALSE(IsMapped(kDoubleFile));
    EXPECT_EQ(config.Loads(), config.Unloads());
    // One load for each of the two calls with the test library; the missing one adds none.
    EXPECT_EQ(config.Loads(), 2);
}

TEST(CryptoSkfBase64, AgainstTheOpensslProgram) {
    // The lengths leave 0, 1 and 2 bytes over after groups of three, covering both kinds of
    // padding. The bytes 0xff are negative as int8_t, so a sign carried into the bit shifts would
    // change the text.
    const std::vector<std::string> inputs = {"", "f", "fo", "foo", "foobar", std::string(100, '\xff')};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        std::vector<int8_t> bytes(input.begin(), input.end());
        char* text = CCryptoSKF::base64(bytes.data(), bytes.size());
        ASSERT_NE(text, nullptr);
        std::string peer;
        // The -A option keeps openssl's output on one line; the 136 characters for 100 bytes would
        // otherwise be wrapped.
        ASSERT_EQ(testsupport::RunProgram({"openssl", "base64", "-A"}, input, &peer), 0);
        EXPECT_EQ(std::string(text), peer);
        // The returned text belongs to the caller and is released with free, not delete.
        free(text);
    }
}

}  // namespace
