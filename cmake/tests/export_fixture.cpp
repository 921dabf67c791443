// A small library shaped like the delivered ones: one exported function over
// internals that include a template singleton and a function-local static of
// inline code, the kind gcc would otherwise export as STB_GNU_UNIQUE.
template <typename T>
struct Registry {
  static T& instance() {
    static T value;
    return value;
  }
};

inline int& CallCount() {
  static int count;
  return count;
}

int InternalHelper(int step) { return Registry<int>::instance() += step; }

#pragma GCC visibility push(default)
extern "C" int fixture_count(int step) {
  ++CallCount();
  return InternalHelper(step);
}
#pragma GCC visibility pop
