// One translation unit per probe: the layering tests compile it with
// PROBE_HEADER naming the header that a user of a library tries to include.
#include PROBE_HEADER

int tuvkIncludeProbe() { return 0; }
