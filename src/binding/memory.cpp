#include "memory.h"

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace talvo_r {

namespace {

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

void check_fit_memory(const talvo::Problem& problem) {
  char what[96];
  std::snprintf(what, sizeof what, "a fit of %d points and %d parameters",
                problem.n, problem.layout.m);
  check_memory(
      talvo::fit_peak_bytes(problem.n, problem.layout.m, problem.layout.p),
      what);
}

}  // namespace talvo_r
