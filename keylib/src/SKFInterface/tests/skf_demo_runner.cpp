// Runs one demo flow of an SKF library by its exported name, for the tests:
//   skf_demo_runner LIBRARY FLOW [ARGS...]
// The flow reads standard input and prints on standard output; the runner
// then prints the flow's answer as "result=N" and, for the flows that fill
// a buffer, "output=TEXT". Exit status 0 once the flow ran, 2 on a usage or
// loading error.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using SerialFlow = int (*)(char*);
using VoidFlow = void (*)();
using DownCertFlow = int (*)(int, const char*);
using RequestFlow = int (*)(char*);

int usage(const char* why) {
  std::fprintf(stderr, "skf_demo_runner: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("usage: skf_demo_runner LIBRARY FLOW [ARGS...]");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return usage(dlerror());
  const std::string flow = argv[2];
  void* symbol = dlsym(library, flow.c_str());
  if (symbol == nullptr) return usage(("no export " + flow).c_str());

  int result = 0;
  std::string output;
  bool hasOutput = false;
  if (flow == "getserialnumber") {
    char serial[64] = {};
    result = reinterpret_cast<SerialFlow>(symbol)(serial);
    output = serial;
    hasOutput = true;
  } else if (flow == "P10cert") {
    char request[1024] = {};
    result = reinterpret_cast<RequestFlow>(symbol)(request);
    output = request;
    hasOutput = true;
  } else if (flow == "downCert") {
    if (argc < 5) return usage("downCert SKIP PIN");
    result = reinterpret_cast<DownCertFlow>(symbol)(std::atoi(argv[3]), argv[4]);
  } else if (flow == "getApplicationInfo" || flow == "getContainerInfo" || flow == "verifyPin") {
    reinterpret_cast<VoidFlow>(symbol)();
  } else {
    return usage(("unknown flow " + flow).c_str());
  }
  std::fflush(stdout);
  std::printf("result=%d\n", result);
  if (hasOutput) std::printf("output=%s\n", output.c_str());
  std::fflush(stdout);
  // The library stays loaded: its pop-up and device threads end with the process.
  return 0;
}
