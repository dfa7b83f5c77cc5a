/*
 * Decodes the R list that specifies a model into the engine's family, term count, power, constant,
 * theta layout, control and constraints, and builds such a list back for fits made on the native
 * path. list_fields matches a named list against a table of field names, and decode_spec relies on
 * it before it checks the required fields and theta's length, deriving the layout and then the
 * constraints. spec_problem turns a decoded Spec into an engine Problem whose data pointers stay
 * null. talvo_wl2_family reports one family's name, log-rate clamp and pole flag to R.
 */
#include "spec.h"

#include <cstdio>
#include <cstring>

#include "binding.h"
#include "decode.h"
#include "result.h"

namespace talvo_r {

const char* const kSpecFields[kSpecFieldCount] = {
    "family", "k",     "power", "add_constant", "control",
    "fixed",  "lower", "upper", "constraints"};

namespace {

// The order matches kSpecFields, so field[kX] in decode_spec is the value of the name
// kSpecFields[kX].
enum SpecField {
  kFamily,
  kK,
  kPower,
  kAddConstant,
  kControl,
  kFixed,
  kLower,
  kUpper,
  kConstraints
};

// The registered families' names, "rational, exponential", for messages.
void family_list(char* out, std::size_t size) {
  std::size_t at = 0;
  out[0] = '\0';
  // snprintf returns the length it would have written, so once the text reaches the buffer's end
  // `at` reaches size and the loop stops, leaving a truncated list.
  for (int i = 0; i < talvo::family_count() && at < size; ++i) {
    at += static_cast<std::size_t>(std::snprintf(out + at, size - at,
                                                 "%s\"%s\"", i > 0 ? ", " : "",
                                                 talvo::family_at(i).name()));
  }
}

// The engine's family of the name in x (a single string), or an R error
// naming `name`.
const talvo::TermFamily& decode_family_name(SEXP x, const char* name) {
  // The list is built before any check, so both error messages can name the known families.
  char known[160];
  family_list(known, sizeof known);
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 ||
      STRING_ELT(x, 0) == NA_STRING) {
    Rf_error("'%s' must be the name of a term family (%s)", name, known);
  }
  const talvo::TermFamily* family =
      talvo::find_term_family(CHAR(STRING_ELT(x, 0)));
  if (family == nullptr) {
    Rf_error("'%s' names no term family: \"%s\" (the families are %s)", name,
             CHAR(STRING_ELT(x, 0)), known);
  }
  return *family;
}

// A single integer >= 0, not NA.
int decode_count(SEXP x, const char* name) {
  // R's integer NA is the most negative int, so the `< 0` test also rejects NA.
  if (TYPEOF(x) != INTSXP || Rf_xlength(x) != 1 || INTEGER(x)[0] < 0) {
    Rf_error("'%s' must be one integer >= 0", name);
  }
  return INTEGER(x)[0];
}

}  // namespace

void list_fields(SEXP list, const char* name, const char* const* fields,
                 int count, SEXP* found) {
  // Every slot starts as R's NULL, so both an absent field and a NULL list read as NULL.
  for (int w = 0; w < count; ++w) found[w] = R_NilValue;
  if (list == R_NilValue) return;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  // An empty list may carry no names.
  if (TYPEOF(list) != VECSXP ||
      (Rf_xlength(list) > 0 && TYPEOF(names) != STRSXP)) {
    Rf_error("'%s' must be a named list", name);
  }
  // There are 16 flags, so a caller's count must not exceed 16.
  bool seen[16] = {};
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
    const char* field = CHAR(STRING_ELT(names, i));
    int w = 0;
    while (w < count && std::strcmp(field, fields[w]) != 0) ++w;
    if (w == count) Rf_error("'%s' has an unknown field '%s'", name, field);
    if (seen[w]) Rf_error("'%s' has the field '%s' twice", name, field);
    seen[w] = true;
    found[w] = VECTOR_ELT(list, i);
  }
}

Spec decode_spec(SEXP spec, int m, const char* theta_name) {
  if (spec == R_NilValue) {
    Rf_error("'spec' must be the model's specification, not NULL");
  }
  SEXP field[kSpecFieldCount];
  list_fields(spec, "spec", kSpecFields, kSpecFieldCount, field);
  // The fields fixed, lower, upper and constraints may be absent; these five may not.
  for (int w : {kFamily, kK, kPower, kAddConstant, kControl}) {
    if (field[w] == R_NilValue) {
      Rf_error("'spec' has no field '%s'", kSpecFields[w]);
    }
  }
  Spec out{
      &decode_family_name(field[kFamily], "spec$family"),
      decode_count(field[kK], "spec$k"),
      decode_count(field[kPower], "spec$power"),
      decode_flag(field[kAddConstant], "spec$add_constant", "TRUE or FALSE"),
      talvo::ThetaLayout(),
      decode_fit_control(field[kControl], "spec$control"),
      Constraints()};
  if (LOGICAL(field[kAddConstant])[0] == NA_LOGICAL) {
    Rf_error("'spec$add_constant' must be TRUE or FALSE, not NA");
  }
  const int shape = talvo::has_shape_factor(out.power) ? 1 : 0;
  // For example, k = 3 with a power that has a shape factor needs m = 4, so a theta of 3 values
  // fails. The sum is taken in double so that it cannot overflow.
  if (static_cast<double>(out.k) + shape != m) {
    Rf_error(
        "'%s' has %d values, but the specification's model has %.0f "
        "(%d terms%s)",
        theta_name, m, static_cast<double>(out.k) + shape, out.k,
        shape ? " and the shape logit" : "");
  }
  // The layout follows the length check, and the constraints come after it because decoding them
  // needs the layout.
  out.layout = decode_layout(m, out.power, out.add_constant, theta_name);
  out.constraints =
      decode_constraints(field[kConstraints], out.layout, "spec$constraints");
  return out;
}

SEXP make_spec(const talvo::TermFamily& family, int k, int power,
               SEXP add_constant, SEXP control, int* nprotect) {
  static SEXP spec_class = nullptr;
  // The class string is made once per session and preserved from garbage collection, then marked
  // not mutable because every spec shares it.
  if (spec_class == nullptr) {
    spec_class = Rf_mkString("wl2_spec");
    R_PreserveObject(spec_class);
    MARK_NOT_MUTABLE(spec_class);
  }
  ResultList spec(kSpecFields, kSpecFieldCount, false, nprotect);
  spec.set("family", Rf_mkString(family.name()));
  spec.set("k", Rf_ScalarInteger(k));
  spec.set("power", Rf_ScalarInteger(power));
  spec.set("add_constant", add_constant);
  spec.set("control", control);
  Rf_setAttrib(spec.sexp(), R_ClassSymbol, spec_class);
  return spec.sexp();
}

talvo::Problem spec_problem(const Spec& spec, int n) {
  talvo::Problem problem{nullptr,     nullptr,     nullptr,
                         n,           spec.power,  spec.add_constant,
                         spec.layout, *spec.family};
  // The fixing points into spec.constraints rather than copying them.
  problem.fixing = spec.constraints.get();
  return problem;
}

}  // namespace talvo_r

// The engine's facts of a term family, for R's record of it (R/family.R):
// its name, the clamp of its log-rates, c(lower, upper), and whether its
// terms can have a pole.
extern "C" SEXP talvo_wl2_family(SEXP name) {
  const talvo::TermFamily& family = talvo_r::decode_family_name(name, "name");
  static const char* const kNames[] = {"name", "clamp", "has_pole"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  for (int i = 0; i < 3; ++i) SET_STRING_ELT(names, i, Rf_mkChar(kNames[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, Rf_mkString(family.name()));
  // SET_VECTOR_ELT returns the vector it stored, so clamp is already reachable from the protected
  // list before its values are written.
  SEXP clamp = SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, 2));
  REAL(clamp)[0] = family.lower();
  REAL(clamp)[1] = family.upper();
  SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(family.has_pole()));
  // This balances the two PROTECTs above. The list is returned unprotected, as R expects from a
  // routine.
  UNPROTECT(2);
  return out;
}
