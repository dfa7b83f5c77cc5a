#include "arguments.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

namespace talvo_r {

namespace {

const int kMostNegative = -2147483647 - 1;

// A limit truncated toward zero to a 32-bit integer, as R's own coercion
// does; NaN, the infinities and anything whose truncation does not fit give
// the most negative integer (R's NA_integer_).
std::int32_t decode_limit(double v) {
  if (!std::isfinite(v)) return kMostNegative;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return kMostNegative;
  return static_cast<std::int32_t>(t);
}

void require_length(SEXP x, const char* name, R_xlen_t needed,
                    const char* why) {
  if (Rf_xlength(x) < needed) {
    Rf_error("'%s' has %.0f values but %.0f are needed (%s)", name,
             static_cast<double>(Rf_xlength(x)), static_cast<double>(needed),
             why);
  }
}

// The first `count` values of a double vector, without expanding a vector
// that R keeps in compact form.
const double* first_values(SEXP x, R_xlen_t count, int* protected_count) {
  const double* data = REAL_OR_NULL(x);
  if (data != nullptr) return data;
  SEXP copy = PROTECT(Rf_allocVector(REALSXP, count));
  ++*protected_count;
  if (count > 0) REAL_GET_REGION(x, 0, count, REAL(copy));
  return REAL(copy);
}

// The number on the line "key: value kB" of a /proc file, in bytes, or a
// negative value when the file or the line is missing.
double proc_kilobytes(const char* file, const char* key) {
  FILE* f = std::fopen(file, "r");
  if (f == nullptr) return -1.0;
  char line[256];
  double value = -1.0;
  const std::size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, len) == 0 && line[len] == ':') {
      double kb = 0.0;
      if (std::sscanf(line + len + 1, "%lf", &kb) == 1) value = kb * 1024.0;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Room left under a resource limit, or a negative value when unlimited.
double room_under_limit(int resource, const char* used_key) {
  struct rlimit lim;
  if (getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
    return -1.0;
  }
  const double used = proc_kilobytes("/proc/self/status", used_key);
  const double room =
      static_cast<double>(lim.rlim_cur) - (used > 0.0 ? used : 0.0);
  return room > 0.0 ? room : 0.0;
}

}  // namespace

int count_of(SEXP x, const char* name) {
  const R_xlen_t len = Rf_xlength(x);
  if (len > 2147483647) {
    Rf_error("'%s' has %.0f elements; at most 2147483647 are supported", name,
             static_cast<double>(len));
  }
  return static_cast<int>(len);
}

void require_double(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP) {
    Rf_error("'%s' must be a double vector, not of type '%s'", name,
             Rf_type2char(TYPEOF(x)));
  }
}

void describe_fit_failure(int n, int m, char* message,
                          std::size_t size) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, size,
                  "not enough memory for a fit of %d points and %d parameters",
                  n, m);
  } catch (const std::exception& e) {
    std::snprintf(message, size, "the fit failed: %s", e.what());
  } catch (...) {
    std::snprintf(message, size, "the fit failed with an unknown exception");
  }
}

void check_memory(double bytes, const char* what) {
  // The guard is for fits whose pages, touched together, could bring in the
  // kernel's out-of-memory killer.  Below 64 MB that cannot happen to a
  // process that started at all, and a failed allocation is caught and
  // reported anyway; reading /proc would cost more than such a fit.
  if (bytes < 64e6) return;
  // The fuzzer turns the guard off to reach the allocation failures inside
  // a fit, whose buffers must be released before the R error.
  if (std::getenv("TALVO_NO_MEMORY_GUARD") != nullptr) return;
  // Memory the kernel can hand out without swapping; where the system does
  // not say, physical memory.
  double room = proc_kilobytes("/proc/meminfo", "MemAvailable");
  const char* bound = "the memory available";
  if (room < 0.0) {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      room = static_cast<double>(pages) * static_cast<double>(page_size);
      bound = "this machine's memory";
    }
#endif
  }
  const double as_room = room_under_limit(RLIMIT_AS, "VmSize");
  if (as_room >= 0.0 && (room < 0.0 || as_room < room)) {
    room = as_room;
    bound = "the room left under the address-space limit (ulimit -v)";
  }
#ifdef RLIMIT_DATA
  const double data_room = room_under_limit(RLIMIT_DATA, "VmData");
  if (data_room >= 0.0 && (room < 0.0 || data_room < room)) {
    room = data_room;
    bound = "the room left under the data-size limit (ulimit -d)";
  }
#endif
  if (room >= 0.0 && bytes > room) {
    Rf_error("%s needs about %.3g GB, more than %s (%.3g GB)", what,
             bytes / 1e9, bound, room / 1e9);
  }
}

void check_fit_memory(const FitArguments& args) {
  char what[96];
  std::snprintf(what, sizeof what, "a fit of %d points and %d parameters",
                args.n, args.m);
  check_memory(
      talvo::fit_peak_bytes(args.n, args.m, static_cast<double>(args.p)), what);
}

FitArguments decode_fit_arguments(SEXP grid, SEXP weight, SEXP target,
                                  SEXP theta0, SEXP power, SEXP add_constant,
                                  SEXP control, int* protected_count) {
  *protected_count = 0;
  require_double(grid, "grid");
  require_double(weight, "weight");
  require_double(target, "target");
  require_double(theta0, "theta0");
  require_double(control, "control");
  if (TYPEOF(add_constant) != LGLSXP) {
    Rf_error("'add_constant' must be a logical vector, not of type '%s'",
             Rf_type2char(TYPEOF(add_constant)));
  }
  const int n = count_of(grid, "grid");
  const int m = count_of(theta0, "theta0");
  require_length(weight, "weight", n, "one per grid point");
  require_length(target, "target", n, "one per grid point");
  require_length(control, "control", 4, "ftol, xtol, max_evals, max_iter");
  require_length(add_constant, "add_constant", 1, "TRUE or FALSE");

  FitArguments args;
  args.n = n;
  args.m = m;
  args.power = Rf_asInteger(power);
  args.add_constant = LOGICAL(add_constant)[0] == 1;
  if (args.power >= 1 && m == 0) {
    Rf_error(
        "'theta0' is empty, but power >= 1 needs theta0[1] for the "
        "shape parameter");
  }
  if (talvo::lapack_work_length(m) < 0) {
    Rf_error("'theta0' has %d values; too many for the LAPACK work array", m);
  }
  const talvo::ThetaLayout layout =
      talvo::theta_layout(m, args.power, args.add_constant);
  args.p = static_cast<std::size_t>(layout.p);

  double ctl[4];
  REAL_GET_REGION(control, 0, 4, ctl);
  args.control.ftol = ctl[0];
  args.control.xtol = ctl[1];
  args.control.max_evals = decode_limit(ctl[2]);
  args.control.max_iter = decode_limit(ctl[3]);

  args.grid = REAL(grid);
  args.theta0 = REAL(theta0);
  args.weight = first_values(weight, n, protected_count);
  args.target = first_values(target, n, protected_count);
  return args;
}

}  // namespace talvo_r
