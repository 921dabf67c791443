// Several threads of one process on one open key at once, as the browser
// client's key services and the key tool's workers call the token API: hash
// and cipher sessions, container and object listings and signatures side by
// side. Each thread's answers must equal those of the same calls made by a
// single thread; the ThreadSanitizer build also reports any access to the
// device's object map and tables that the device lock does not cover.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "TokenApiFixture.h"

namespace {

using namespace tokenapitest;

std::string hex(const ByteArrayBuffer& b) { return testsupport::ToHex(b.data(), b.length()); }

ByteArray bytesOf(const std::string& s) {
  return ByteArray(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
}

// Each worker has a hash and a cipher of its own: a device keeps one session
// per algorithm code, so two threads on one code would share a session.
struct CipherCase {
  int code;
  unsigned keyLength;
  unsigned blockLength;
};
const int kHashCodes[] = {0x31, 0x32, 0x36, 0x33};                     // SHA-1, SHA-256, SM3, SHA-384
const CipherCase kCiphers[] = {{0x21, 16, 8}, {0x22, 24, 8}, {0x23, 16, 16}, {0x25, 32, 16}};
constexpr int kMaxWorkers = 4;
// Steps of software sessions and listings per signature: the signature waits
// on the key, the rest runs meanwhile.
constexpr int kStepsPerSignature = 6;

class TokenApiThreads : public TokenApi {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    device_ = plugAndOpen("sg0", "enrolled");
    ASSERT_TRUE(device_.isValid());
  }

  // One worker's calls; every answer (code and bytes) goes into the text.
  std::string work(int worker, int round) {
    std::string answers;
    const auto note = [&](const char* what, const UKeyError& rc, const std::string& value) {
      answers += std::string(what) + "=" + std::to_string(rc.code()) + ":" + value + "\n";
    };
    const std::string message = "worker " + std::to_string(worker) + " round " + std::to_string(round);
    for (int step = 0; step < kStepsPerSignature; ++step) {
      // A digest in three updates.
      Handle hash;
      note("hash init", T_HashInit(device_, hash, kHashCodes[worker]), "");
      for (int part = 0; part < 3; ++part) {
        note("hash update", T_HashUpdate(device_, hash, bytesOf(message + " part " + std::to_string(part))), "");
      }
      ByteArrayBuffer digest(64);
      UKeyError rc = T_HashFinal(device_, hash, digest);
      note("hash final", rc, hex(digest));

      // CBC with padding in two updates.
      const CipherCase& c = kCiphers[worker];
      const ByteArray key(static_cast<unsigned char>(0x11 * (worker + 1)), c.keyLength);
      const ByteArray iv(static_cast<unsigned char>(0x5A + worker), c.blockLength);
      Handle cipher;
      note("cipher init", T_SymmCalcInit(device_, cipher, true, c.code, 2, 1, 0, key, iv), "");
      ByteArrayBuffer piece(256);
      rc = T_SymmCalcUpdate(device_, cipher, bytesOf(message), piece);
      note("cipher update", rc, hex(piece));
      rc = T_SymmCalcUpdate(device_, cipher, bytesOf(message + message), piece);
      note("cipher update", rc, hex(piece));
      rc = T_SymmCalcFinal(device_, cipher, piece);
      note("cipher final", rc, hex(piece));

      std::vector<ContainerInfo> containers;
      const UKeyError listed = T_EnumContainer(device_, containers);
      std::string names;
      for (const ContainerInfo& info : containers) {
        names += text(info.name) + "/" + std::to_string(info.firstKey.getId()) + "/" +
                 std::to_string(info.secondKey.getId()) + "/" + std::to_string(info.containerType) + ";";
      }
      note("containers", listed, names);

      Handle objects[16];
      unsigned count = 16;
      const UKeyError enumerated = T_EnumObject(device_, 3, objects, count);
      std::string ids;
      for (unsigned i = 0; enumerated == UKEY_OK && i < count; ++i) ids += std::to_string(objects[i].getId()) + ";";
      note("objects", enumerated, ids);
    }
    // An RSA PKCS #1 v1.5 signature (the key builds the SHA-256 DigestInfo)
    // is the same for the same digest every time.
    UKeyPin pin = pinOf(TUVK_DEFAULT_USER_PIN);
    const ByteArray digest(static_cast<unsigned char>(0xA0 + worker), 32);
    ByteArrayBuffer signature(512);
    const UKeyError rc =
        T_Signature(device_, Handle::createHandle(Handle::kSecureObject, 0x81), 0x32, pin, digest, signature);
    note("signature", rc, hex(signature));
    return answers;
  }

  // Runs `workers` threads at once, each for `rounds` rounds, and compares
  // every round's answers with the single-threaded ones.
  void runAtOnce(int workers, int rounds, const std::vector<std::string>& expected) {
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> got(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w]() {
        // Start together, so that the calls overlap from the first one.
        ++ready;
        while (ready.load() < workers) std::this_thread::yield();
        for (int r = 0; r < rounds; ++r) got[w].push_back(work(w, r));
      });
    }
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < workers; ++w) {
      for (int r = 0; r < rounds; ++r) {
        EXPECT_EQ(got[w][r], expected[w * rounds + r]) << workers << " threads, worker " << w << ", round " << r;
      }
    }
  }

  Handle device_;
};

TEST_F(TokenApiThreads, TwoAndFourThreadsOnOneKeyAnswerAsOneThreadDoes) {
  constexpr int kRounds = 2;
  // The single-threaded answers, worker by worker.
  std::vector<std::string> expected;
  for (int w = 0; w < kMaxWorkers; ++w) {
    for (int r = 0; r < kRounds; ++r) expected.push_back(work(w, r));
  }
  // The single-threaded run itself succeeded throughout and found the
  // enrolled key's two containers, two key pairs and a 2048-bit signature.
  for (const std::string& answers : expected) {
    EXPECT_NE(answers.find("containers=0:Marovia-RSA/129/0/1;Marovia-SM2/130/0/2;"), std::string::npos) << answers;
    EXPECT_NE(answers.find("objects=0:129;130;"), std::string::npos) << answers;
    const std::size_t signature = answers.find("signature=0:");
    ASSERT_NE(signature, std::string::npos) << answers;
    EXPECT_EQ(answers.size() - signature, std::string("signature=0:").size() + 512 + 1);
    for (const char* step : {"hash init=", "hash update=", "hash final=", "cipher init=", "cipher update=",
                             "cipher final="}) {
      std::size_t at = 0;
      while ((at = answers.find(step, at)) != std::string::npos) {
        at += std::string(step).size();
        EXPECT_EQ(answers.compare(at, 2, "0:"), 0) << step << " in\n" << answers;
      }
    }
  }

  runAtOnce(2, kRounds, expected);
  runAtOnce(4, kRounds, expected);
}

}  // namespace
