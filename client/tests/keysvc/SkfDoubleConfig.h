// Descriptions for the test SKF library (testing/skf_double): what keys,
// applications, containers and certificates it answers with, written as its
// JSON file and named by TUVK_SKF_DOUBLE_CONFIG for the object's life time.
#ifndef CLIENT_TESTS_SKF_DOUBLE_CONFIG_H
#define CLIENT_TESTS_SKF_DOUBLE_CONFIG_H

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

struct SkfContainer {
    std::string name;
    std::string sign;  // DER file of the signing certificate, "" for none
    std::string enc;   // DER file of the encryption certificate, "" for none
};

struct SkfApplication {
    std::string name;
    std::vector<SkfContainer> containers;
};

struct SkfKey {
    std::string name;
    std::vector<SkfApplication> applications;
    bool connectable = true;
};

class SkfDoubleConfig {
public:
    // Writes the description into `dir`, with a counter file beside it.
    // randomAnswer: what SKF_GenRandom answers, in the build that has it.
    SkfDoubleConfig(const std::string& dir, const std::vector<SkfKey>& keys, int trailingZeros = 2,
                    int delayMs = 0, unsigned long randomAnswer = 0);

    // Lines "load", "unload" and "random" (SKF_GenRandom calls) the library
    // wrote so far.
    int Loads() const;
    int Unloads() const;
    int RandomCalls() const;

private:
    int CountLines(const std::string& word) const;
    std::string counter_;
    std::unique_ptr<testsupport::ScopedEnv> env_;
};

// Whether a library whose file name contains `fileName` is mapped into this
// process now.
bool IsMapped(const std::string& fileName);

#endif
