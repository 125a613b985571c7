// The explainer of each declared function's count, found by the count's
// name: functions/COUNT/explain.cpp defines explain_COUNT.
#include <cstring>

#include "core/explain_count.h"

namespace dmcore {

namespace {

using CountExplainer = void (*)(Explanation& e, double start, double end);
struct Explainer {
  const char* count;
  CountExplainer explain;
};

}  // namespace

#define MCN_MODULE(...)
#define MCN_ALSO_EXPORT(...)
#define MCN_DESCRIBE(...)
#define MCN_FUNCTION(name, fewest, most, impl, count, results) \
  void explain_##count(Explanation& e, double start, double end);
#include "core/functions.def"  // every functions/*/module.def, made by CMake
#undef MCN_FUNCTION
#define MCN_FUNCTION(name, fewest, most, impl, count, results) {#count, &explain_##count},

namespace {

constexpr Explainer kExplainers[] = {
#include "core/functions.def"
};

}  // namespace

#undef MCN_FUNCTION
#undef MCN_ALSO_EXPORT
#undef MCN_DESCRIBE
#undef MCN_MODULE

void explain_count(const Declaration& d, Explanation& e, double start, double end) {
  for (const Explainer& x : kExplainers)
    if (std::strcmp(x.count, d.count) == 0) return x.explain(e, start, end);
}

}  // namespace dmcore
