// How DATDIF's count comes about, step by step: the count of days.h run
// with the explainer's trace. Core code (the explainer is the host's), kept
// beside the count it explains.
#include "core/explain_count.h"
#include "daycount/order.h"
#include "functions/datdif/days.h"

namespace dmcore {

void explain_datdif(Explanation& e, double start, double end) {
  const bool negate = start > end;
  e.swapped = negate;
  e.sign = negate ? -1 : 1;
  e.from = engine_date(mcn::first_unless_smaller(start, end));
  e.to = engine_date(mcn::second_unless_larger(start, end));
  Recorder r{e, e.from, e.to};
  const std::int64_t days = mcn::datdif::days(e.basis, e.from, e.to, r);
  e.result = static_cast<double>(negate ? -days : days);
  e.days = days;
  e.count = e.basis == mcn::kBasis30360 ? Count::kThirty : Count::kActual;
}

}  // namespace dmcore
