// The memory guard for R code: the engine's estimates, and the guard run on
// a total R has added its own copies to, before it makes them.

#include <cstring>

#include "binding.h"
#include "decode.h"
#include "memory.h"

namespace {

double scalar_of(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP || Rf_xlength(x) != 1) {
    Rf_error("'%s' must be a single double", name);
  }
  return REAL(x)[0];
}

}  // namespace

extern "C" SEXP talvo_wl2_memory(SEXP kind, SEXP n, SEXP m, SEXP p) {
  if (TYPEOF(kind) != STRSXP || Rf_xlength(kind) != 1) {
    Rf_error(
        "'kind' must be \"fit\", \"starts\", \"model\" or \"derivatives\"");
  }
  const char* k = CHAR(STRING_ELT(kind, 0));
  const double rows = scalar_of(n, "n");
  const double params = scalar_of(m, "m");
  const double columns = scalar_of(p, "p");
  if (std::strcmp(k, "fit") == 0) {
    return Rf_ScalarReal(talvo::fit_peak_bytes(rows, params, columns));
  }
  if (std::strcmp(k, "starts") == 0) {
    // The records a multi-start fit keeps of its `n` starts.
    return Rf_ScalarReal(talvo::start_records_bytes(rows));
  }
  const bool derivatives = std::strcmp(k, "derivatives") == 0;
  if (!derivatives && std::strcmp(k, "model") != 0) {
    Rf_error(
        "'kind' must be \"fit\", \"starts\", \"model\" or \"derivatives\"");
  }
  return Rf_ScalarReal(
      talvo::model_peak_bytes(rows, params, columns, derivatives));
}

extern "C" SEXP talvo_wl2_check_memory(SEXP bytes, SEXP what) {
  if (TYPEOF(what) != STRSXP || Rf_xlength(what) != 1) {
    Rf_error("'what' must be a single string");
  }
  talvo_r::check_memory(scalar_of(bytes, "bytes"), CHAR(STRING_ELT(what, 0)));
  return R_NilValue;
}
