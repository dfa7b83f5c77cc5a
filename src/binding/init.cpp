// Registration of the package's .Call routines.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "binding.h"

namespace {

// Each entry pairs the name R code passes to .Call with the routine and its argument count, which
// R checks against the arguments of every call; the all-null entry ends the table, as
// R_registerRoutines finds the table's length by it.
const R_CallMethodDef call_methods[] = {
    {"talvo_wl2_lm", reinterpret_cast<DL_FUNC>(&talvo_wl2_lm), 7},
    {"talvo_wl2_fit", reinterpret_cast<DL_FUNC>(&talvo_wl2_fit), 5},
    {"talvo_wl2_lm_fit", reinterpret_cast<DL_FUNC>(&talvo_wl2_lm_fit), 9},
    {"talvo_wl2_fit_object", reinterpret_cast<DL_FUNC>(&talvo_wl2_fit_object),
     9},
    {"talvo_wl2_term_orders", reinterpret_cast<DL_FUNC>(&talvo_wl2_term_orders),
     1},
    {"talvo_wl2_best_start", reinterpret_cast<DL_FUNC>(&talvo_wl2_best_start),
     2},
    {"talvo_wl2_model", reinterpret_cast<DL_FUNC>(&talvo_wl2_model), 6},
    {"talvo_wl2_profile", reinterpret_cast<DL_FUNC>(&talvo_wl2_profile), 7},
    {"talvo_wl2_batch", reinterpret_cast<DL_FUNC>(&talvo_wl2_batch), 7},
    {"talvo_wl2_covariance", reinterpret_cast<DL_FUNC>(&talvo_wl2_covariance),
     6},
    {"talvo_wl2_family", reinterpret_cast<DL_FUNC>(&talvo_wl2_family), 1},
    {"talvo_wl2_spectrum", reinterpret_cast<DL_FUNC>(&talvo_wl2_spectrum), 6},
    {"talvo_wl2_memory", reinterpret_cast<DL_FUNC>(&talvo_wl2_memory), 4},
    {"talvo_wl2_check_memory",
     reinterpret_cast<DL_FUNC>(&talvo_wl2_check_memory), 2},
    {"talvo_wl2_global", reinterpret_cast<DL_FUNC>(&talvo_wl2_global), 8},
    {nullptr, nullptr, 0}};

}  // namespace

// R runs this when it loads the shared library, finding it by the name R_init_ followed by the
// library's name; attribute_visible keeps it exported when other symbols are hidden.
extern "C" attribute_visible void R_init_Talvo(DllInfo* dll) {
  // Only .Call routines are registered; the null tables leave .C, .Fortran and .External with
  // none.
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  // Only the table resolves the routines.
  R_useDynamicSymbols(dll, FALSE);
}
