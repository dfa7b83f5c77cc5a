#include "memory.h"

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "guard.h"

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

// The first number in a file, or a negative value when there is none (a
// cgroup's "max" is no limit).
double file_number(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1.0;
  double value = -1.0;
  if (std::fscanf(f, "%lf", &value) != 1) value = -1.0;
  std::fclose(f);
  return value;
}

// Room left under this process's cgroup memory limit, or a negative value
// when there is none.  Version 2 keeps memory.max and memory.current in the
// group's folder under /sys/fs/cgroup; version 1 keeps
// memory.limit_in_bytes and memory.usage_in_bytes under
// /sys/fs/cgroup/memory, where "no limit" is a number near 2^63.
double cgroup_room() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (f == nullptr) return -1.0;
  char line[512];
  std::string v1, v2;
  bool have_v1 = false, have_v2 = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) {
      entry.pop_back();
    }
    const std::size_t first = entry.find(':');
    const std::size_t second = entry.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = entry.substr(first + 1, second - first - 1);
    const std::string path = entry.substr(second + 1);
    if (entry.compare(0, first, "0") == 0 && controllers.empty()) {
      v2 = path;
      have_v2 = true;
    } else if (("," + controllers + ",").find(",memory,") !=
               std::string::npos) {
      v1 = path;
      have_v1 = true;
    }
  }
  std::fclose(f);
  double limit = -1.0, used = -1.0;
  if (have_v1) {
    for (const std::string& dir :
         {"/sys/fs/cgroup/memory" + v1, std::string("/sys/fs/cgroup/memory")}) {
      limit = file_number(dir + "/memory.limit_in_bytes");
      used = file_number(dir + "/memory.usage_in_bytes");
      if (limit >= 0.0) break;
    }
    if (limit > 4e18) limit = -1.0;
  }
  if (limit < 0.0 && have_v2) {
    for (const std::string& dir :
         {"/sys/fs/cgroup" + v2, std::string("/sys/fs/cgroup")}) {
      limit = file_number(dir + "/memory.max");
      used = file_number(dir + "/memory.current");
      if (limit >= 0.0) break;
    }
  }
  if (limit < 0.0) return -1.0;
  const double room = limit - (used > 0.0 ? used : 0.0);
  return room > 0.0 ? room : 0.0;
}

// cgroup_room(), or a negative value when even the strings it builds
// cannot be had: nothing may throw past this point.
double room_under_cgroup() noexcept {
  try {
    return cgroup_room();
  } catch (...) {
    return -1.0;
  }
}

// The share of the room that work may plan to fill: the rest is for R, the
// other objects of the session and what the estimate does not count.
constexpr double kHeadroom = 0.8;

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
  const double group_room = room_under_cgroup();
  if (group_room >= 0.0 && (room < 0.0 || group_room < room)) {
    room = group_room;
    bound = "the room left under this process's cgroup memory limit";
  }
  if (room >= 0.0 && bytes > kHeadroom * room) {
    Rf_error("%s needs about %.3g GB, more than %.0f%% of %s (%.3g GB)", what,
             bytes / 1e9, 100.0 * kHeadroom, bound, room / 1e9);
  }
}

void check_fit_memory(const talvo::Problem& problem, double extra_bytes,
                      talvo::SearchKind search, const char* what) {
  char fit[96];
  if (what == nullptr) {
    describe_fit(problem, fit, sizeof fit);
    what = fit;
  }
  check_memory(talvo::fit_peak_bytes(problem.n, problem.layout.m,
                                     problem.layout.p, search) +
                   extra_bytes,
               what);
}

}  // namespace talvo_r
