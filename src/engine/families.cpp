// The registry of term families: every family the engine has, found by
// its own name (TermFamily::name()).  A new family is its own source file
// and one line here.

#include <cstring>

#include "terms.h"

namespace talvo {

// Each family's one instance, from its own file.
const TermFamily& exponential_terms();

namespace {

using FamilyOf = const TermFamily& (*)();
const FamilyOf kFamilies[] = {
    rational_terms,
    exponential_terms,
};
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

}  // namespace

int family_count() { return kFamilyCount; }

const TermFamily& family_at(int i) { return kFamilies[i](); }

const TermFamily* find_term_family(const char* name) {
  for (int i = 0; i < kFamilyCount; ++i) {
    const TermFamily& family = kFamilies[i]();
    if (std::strcmp(family.name(), name) == 0) return &family;
  }
  return nullptr;
}

}  // namespace talvo
