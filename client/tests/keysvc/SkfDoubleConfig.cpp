/*
 * Turns the nested key structures into one JSON text, writes it beside an empty counter file and
 * then points the environment variable at it. The counting methods read that counter file afresh
 * on each call, so they show what has been logged up to that moment.
 */
#include "SkfDoubleConfig.h"

#include <sstream>

namespace {

// Adds no escapes, so names and paths passed in must be free of quotes, backslashes and control
// characters.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

SkfDoubleConfig::SkfDoubleConfig(const std::string& dir, const std::vector<SkfKey>& keys, int trailingZeros,
                                 int delayMs, unsigned long randomAnswer)
    : counter_(dir + "/skf_double.count") {
    std::ostringstream json;
    json << "{\"counter\":" << Quoted(counter_) << ",\"trailing_zeros\":" << trailingZeros
         << ",\"delay_ms\":" << delayMs << ",\"random\":" << randomAnswer << ",\"keys\":[";
    for (size_t k = 0; k < keys.size(); ++k) {
        // The index is zero only for the first element, so commas stand between elements and an
        // empty list stays "[]".
        json << (k ? "," : "") << "{\"name\":" << Quoted(keys[k].name)
             << ",\"connectable\":" << (keys[k].connectable ? "true" : "false") << ",\"applications\":[";
        for (size_t a = 0; a < keys[k].applications.size(); ++a) {
            const SkfApplication& app = keys[k].applications[a];
            json << (a ? "," : "") << "{\"name\":" << Quoted(app.name) << ",\"containers\":[";
            for (size_t c = 0; c < app.containers.size(); ++c) {
                const SkfContainer& con = app.containers[c];
                json << (c ? "," : "") << "{\"name\":" << Quoted(con.name) << ",\"sign\":" << Quoted(con.sign)
                     << ",\"enc\":" << Quoted(con.enc) << "}";
            }
            json << "]}";
        }
        json << "]}";
    }
    json << "]}";
    const std::string path = dir + "/skf_double.json";
    testsupport::WriteAll(path, json.str());
    // Emptied so that counts start at zero even when an earlier description used the same folder.
    testsupport::WriteAll(counter_, std::string());
    env_.reset(new testsupport::ScopedEnv("TUVK_SKF_DOUBLE_CONFIG", path.c_str()));
}

int SkfDoubleConfig::CountLines(const std::string& word) const {
    std::istringstream in(testsupport::ReadAll(counter_));
    int count = 0;
    // Whole lines are compared, so "unload" is not counted as a "load".
    for (std::string line; std::getline(in, line);) count += line == word;
    return count;
}

int SkfDoubleConfig::Loads() const { return CountLines("load"); }
int SkfDoubleConfig::Unloads() const { return CountLines("unload"); }
int SkfDoubleConfig::RandomCalls() const { return CountLines("random"); }

// Searches the process's memory map as text, so part of a file name is enough to match.
bool IsMapped(const std::string& fileName) {
    return testsupport::ReadAll("/proc/self/maps").find(fileName) != std::string::npos;
}
