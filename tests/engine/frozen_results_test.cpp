// Frozen fit results, to the bit.
//
// Every case runs the whole fit of talvo_wl2_lm (fit_curve: evaluation with
// the Jacobian, the Levenberg-Marquardt search, final evaluation) on a
// deterministic problem and compares theta, cost and c with bit patterns
// recorded from the engine as first written.  Two digests cover what a
// caller can observe beyond them: every result field of the first
// evaluation (the Jacobian included), and at the end the fields the fit's
// results come from, the fitted values and the search's outcome.  The
// factorisation scratch, and the Jacobian a fit leaves behind, are internal
// and left out, so a saving may change them; the digests were recorded in
// this form from the engine of 9e62934, before any such saving.
//
// The engine may be made faster, never different: any change of rounding,
// operation order or NaN/signed-zero handling shows up here.  To record the
// table anew (only after a deliberate change of results), run
//   TALVO_FROZEN_PRINT=1 ./engine_tests --gtest_filter='FrozenResults.*'
// and paste what it prints.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model_problem.h"
#include "phases.h"
#include "same_bits.h"

namespace {

using talvo_support::canonical_bits;

// Used only to write non-finite values into the problems' theta, targets, grid, weights and
// tolerances; each case changes just the entries it names.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A generated problem, plus the name that ties it to its row of the table and a fit control.
// Fields are ftol, xtol, max_evals, then max_iter; the control cases change single fields of this
// default.
struct Problem : talvo_support::ModelProblem {
  std::string name;
  talvo::FitControl control{1e-10, 1e-10, 200, 100};
};

// Builds the named problem. Its control keeps the default above, because only the ModelProblem
// part is replaced.
Problem model_problem(const std::string& name, int n, int k, int power,
                      bool add_constant, double noise, std::uint64_t seed) {
  Problem pb;
  // Assigning through a base reference replaces only the inherited part, leaving the
  // default-constructed control untouched; name is set just after.
  static_cast<talvo_support::ModelProblem&>(pb) =
      talvo_support::model_problem(n, k, power, add_constant, noise, seed);
  pb.name = name;
  return pb;
}

// Row order matters: the test pairs each problem with the table row at the same index and also
// checks the names. A case inserted anywhere but the end misaligns every later row, so new cases
// need the table recorded anew.
std::vector<Problem> problems() {
  std::vector<Problem> out;
  // Each grid case gets its own seed. The four loops make 4 × 3 × 2 × 2 = 48 cases, with seeds 1
  // to 48.
  std::uint64_t seed = 1;
  for (int n : {7, 60, 400, 2500}) {
    for (int k : {1, 3, 5}) {
      for (int power : {0, 2}) {
        for (bool constant : {false, true}) {
          // The constant loop is innermost and has two passes, so the case without a constant
          // always gets an odd seed and no noise, and the case with one gets an even seed and
          // noise 0.01. For example, seed 1 is "n7_k1_p0" and seed 2 is "n7_k1_p0_c_noisy".
          const double noise = ((seed % 2) == 0) ? 0.01 : 0.0;
          // For example, n = 60, k = 3, power 2 with a constant gives "n60_k3_p2_c_noisy". It must
          // equal the row's name in the table exactly.
          const std::string name =
              "n" + std::to_string(n) + "_k" + std::to_string(k) + "_p" +
              std::to_string(power) + (constant ? "_c" : "") +
              (noise > 0 ? "_noisy" : "");
          // Each problem is generated from its seed alone, so the inputs, and with them the
          // recorded bits, are the same on every run.
          out.push_back(
              model_problem(name, n, k, power, constant, noise, seed));
          // Incremented after each push, so the seed stays in step with the row index for all 48
          // grid cases.
          ++seed;
        }
      }
    }
  }

  // Other powers, and the shortcut for a power with a fixed point.
  out.push_back(model_problem("power1", 80, 2, 1, true, 0.01, 101));
  // Unlike power1, this case has no constant, so its coefficient list has one entry fewer.
  out.push_back(model_problem("power3", 80, 2, 3, false, 0.01, 102));
  {
    // model_problem is called with power 2. The power the fit uses is replaced only afterwards, so
    // theta0 and the data come from that call while the fit runs with power 1000000.
    Problem pb = model_problem("huge_power", 40, 2, 2, true, 0.01, 103);
    pb.power = 1000000;
    out.push_back(pb);
  }
  // A power of -1 and the most negative int. The appended number makes the names
  // "negative_power-1" and "negative_power-2147483648".
  for (int power : {-1, std::numeric_limits<int>::min()}) {
    Problem pb = model_problem("negative_power", 40, 2, 0, false, 0.01, 104);
    pb.name += std::to_string(power);
    pb.power = power;
    out.push_back(pb);
  }

  // Degenerate sizes.
  {
    // No points at all: every per-point vector is empty, and the fit must still finish and report
    // a cost.
    Problem pb = model_problem("n0", 0, 2, 2, true, 0.0, 110);
    out.push_back(pb);
    // A single point, and two points against five terms and a constant: fewer rows than columns.
    out.push_back(model_problem("n1", 1, 2, 0, true, 0.0, 111));
    out.push_back(model_problem("n2_k5", 2, 5, 2, true, 0.01, 112));
    // The two constant-only cases differ only in the power, 2 against 0. In the table the first
    // keeps one theta entry and the second none.
    Problem k0 = model_problem("k0_constant_only", 30, 0, 2, true, 0.01, 113);
    out.push_back(k0);
    Problem m0 = model_problem("m0_constant_only", 30, 0, 0, true, 0.01, 114);
    out.push_back(m0);
    // No terms and no constant, so the table row records an empty coefficient list.
    Problem p0 = model_problem("p0", 30, 0, 2, false, 0.01, 115);
    out.push_back(p0);
  }

  // Non-finite and signed-zero inputs.
  {
    // The indices written below must lie inside theta0 as model_problem lays it out. Here k = 3
    // with power 2 gives four entries, and index 2 is one of them.
    Problem pb = model_problem("theta_nan", 50, 3, 2, true, 0.01, 120);
    pb.theta0[2] = kNaN;
    out.push_back(pb);
    // The whole Problem is reassigned for each case, so no edit made to the previous case carries
    // over.
    pb = model_problem("theta_infinities", 50, 3, 0, true, 0.01, 121);
    pb.theta0[0] = kInf;
    pb.theta0[2] = -kInf;
    out.push_back(pb);
    // Both signs of zero are planted, so any change in how the engine treats the sign of zero
    // moves theta or the digests.
    pb = model_problem("theta_signed_zeros", 50, 3, 2, false, 0.01, 122);
    pb.theta0[0] = -0.0;
    pb.theta0[1] = 0.0;
    pb.theta0[3] = -0.0;
    out.push_back(pb);
    // Entries of ±1e300 in theta, which the rate transform has to take without a trap.
    pb = model_problem("theta_huge", 50, 3, 2, true, 0.01, 123);
    pb.theta0[0] = -1e300;
    pb.theta0[1] = 1e300;
    out.push_back(pb);
    // A single NaN and a single −∞ among the targets. Index 17 and index 3 lie inside the 50
    // points.
    pb = model_problem("target_nan", 50, 2, 0, true, 0.01, 124);
    pb.target[17] = kNaN;
    out.push_back(pb);
    pb = model_problem("target_inf", 50, 2, 0, false, 0.01, 125);
    pb.target[3] = -kInf;
    out.push_back(pb);
    // Even indices get +0.0 and odd ones −0.0, so 0 → +0, 1 → −0, 2 → +0, and so on.
    pb = model_problem("target_signed_zeros", 50, 2, 2, true, 0.0, 126);
    for (std::size_t i = 0; i < pb.target.size(); ++i)
      pb.target[i] = (i % 2) ? -0.0 : 0.0;
    out.push_back(pb);
    // The generated targets with their signs flipped.
    pb = model_problem("target_negative", 50, 2, 0, false, 0.0, 127);
    for (double& y : pb.target) y = -y;
    out.push_back(pb);
    // An infinite grid point at index 5, and both zeros at the first two points.
    pb = model_problem("grid_inf_and_zero", 50, 2, 2, true, 0.01, 128);
    pb.grid[5] = kInf;
    pb.grid[0] = 0.0;
    pb.grid[1] = -0.0;
    out.push_back(pb);
    // Weights 0 to 9 are zero and weight 20 is NaN; all other weights stay as generated.
    pb = model_problem("weight_zero_and_nan", 50, 2, 0, true, 0.01, 129);
    for (int i = 0; i < 10; ++i) pb.weight[i] = 0.0;
    pb.weight[20] = kNaN;
    out.push_back(pb);
    // Every weight is zero, so no point counts toward the fit.
    pb = model_problem("all_weights_zero", 20, 2, 0, true, 0.01, 130);
    for (double& w : pb.weight) w = 0.0;
    out.push_back(pb);
    // A pole on the grid: x = 2 with rate 0.5.
    pb = model_problem("pole", 40, 2, 0, true, 0.01, 131);
    // With x = 2 and b = exp(log 0.5) = 0.5, the rational denominator 1 + x (b − 1) is 1 + 2 ·
    // (−0.5) = 0.
    pb.grid[10] = 2.0;
    pb.theta0[0] = std::log(0.5);
    out.push_back(pb);
  }

  // Dependent columns, more columns than points.
  {
    // Copying the first log-rate into the second gives two identical term columns from the start.
    Problem pb = model_problem("equal_rates", 60, 3, 0, true, 0.01, 140);
    pb.theta0[1] = pb.theta0[0];
    out.push_back(pb);
    // Four points against five terms and a constant, six columns in all.
    out.push_back(
        model_problem("fewer_points_than_columns", 4, 5, 0, true, 0.01, 141));
  }

  // Control values.
  {
    // With no iterations allowed, the fit ends before any step.
    Problem pb = model_problem("max_iter_0", 60, 2, 2, true, 0.01, 150);
    pb.control.max_iter = 0;
    out.push_back(pb);
    pb = model_problem("max_evals_1", 60, 2, 2, true, 0.01, 151);
    pb.control.max_evals = 1;
    out.push_back(pb);
    // As in the fit tests, max_evals 0 gives nothing to search.
    pb = model_problem("max_evals_0", 60, 2, 2, true, 0.01, 152);
    pb.control.max_evals = 0;
    out.push_back(pb);
    // Comparisons with NaN are false, so neither tolerance can stop the search. max_evals 40
    // bounds the run instead.
    pb = model_problem("tolerances_nan", 60, 2, 2, true, 0.01, 153);
    pb.control.ftol = kNaN;
    pb.control.xtol = kNaN;
    pb.control.max_evals = 40;
    out.push_back(pb);
    // Noiseless data with tolerances no change can fall below.
    pb = model_problem("tolerances_negative_exact_data", 60, 2, 0, false, 0.0,
                       154);
    pb.control.ftol = -1.0;
    pb.control.xtol = -1.0;
    out.push_back(pb);
    pb = model_problem("max_iter_3", 60, 3, 2, true, 0.01, 155);
    pb.control.max_iter = 3;
    out.push_back(pb);
  }
  // The same list on every call, so the size check in the test compares like with like.
  return out;
}

// FNV-1a over lengths and bit patterns of the result fields of a
// workspace, the Jacobian only when with_jacobian, then of `extra`.
std::uint64_t digest(const talvo::FitWorkspace& ws, bool with_jacobian,
                     const std::vector<std::uint64_t>& extra) {
  // Starts from FNV-1a's 64-bit offset basis. The same start on every call makes equal inputs give
  // equal digests.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Folds a 64-bit value in one byte at a time, least significant first: XOR the byte, then
  // multiply by FNV-1a's 64-bit prime. Unsigned arithmetic wraps modulo 2^64.
  auto mix = [&h](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) {
      h ^= (v >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ULL;
    }
  };
  // When the Jacobian is excluded, an empty vector takes its place. The field count and order stay
  // fixed, and a length of zero is still mixed in that position.
  const std::vector<double> none;
  // The order of these fields is part of the digest. Reordering them, or adding one, changes every
  // recorded value.
  for (const std::vector<double>* f :
       {&ws.basis, &ws.shape, &ws.shape_pow, &ws.rates, &ws.design, &ws.coef,
        &ws.residual, with_jacobian ? &ws.jacobian : &none, &ws.col_scale,
        &ws.design_scaled}) {
    // Each field's length goes in before its values. A value that moves from the end of one field
    // to the start of the next therefore still changes the digest.
    mix(f->size());
    // Each double is mixed as its canonical_bits, the same form the theta, cost and coefficients
    // are compared in.
    for (double v : *f) mix(canonical_bits(v));
  }
  // The caller's extra words go in last, after all workspace fields.
  for (std::uint64_t v : extra) mix(v);
  return h;
}

// The fit's results as bit patterns. Comparing integers lets a NaN cost match its recorded row,
// where comparing the doubles with == would always fail.
struct Outcome {
  std::vector<std::uint64_t> theta;
  std::uint64_t cost;
  std::vector<std::uint64_t> c;
  std::uint64_t first_digest;
  std::uint64_t final_digest;
};

// The fit of talvo_wl2_lm, without R.  The first digest is of the first
// evaluation of the fit, made on its own on a fresh workspace (evaluations
// keep no state between calls).
Outcome run(const Problem& pb) {
  // n and m come from the problem's own vectors, so a case that edits theta0 or the grid keeps
  // them consistent.
  const int n = static_cast<int>(pb.grid.size());
  const int m = static_cast<int>(pb.theta0.size());
  // make_problem is given pointers into pb's vectors. The caller's pb must stay alive and
  // unchanged while problem is used, which holds within this call.
  const talvo::Problem problem = talvo::make_problem(
      pb.grid.data(), pb.weight.data(), pb.target.data(), n, m, pb.power,
      pb.add_constant, talvo::rational_terms());
  Outcome out;
  {
    // A workspace of its own for the first evaluation, with the Jacobian requested so the digest
    // covers it.
    talvo::FitWorkspace first;
    talvo::evaluate_fit(problem, pb.theta0.data(), true, first);
    out.first_digest = digest(first, true, {});
  }
  // fit_curve writes the accepted point back through theta.data(), so it gets a copy and pb.theta0
  // stays the recorded start.
  std::vector<double> theta(pb.theta0);
  talvo::Workspace ws;
  const talvo::FitResult result =
      talvo::fit_curve(problem, theta.data(), pb.control, ws);
  // ws.fitted writes one value per grid point, so the buffer must have n entries.
  std::vector<double> fitted(pb.grid.size());
  ws.fitted(fitted.data());
  std::vector<std::uint64_t> extra;
  for (double v : fitted) extra.push_back(canonical_bits(v));
  // The counts and the stop reason go after the fitted values, so the final digest changes if the
  // search takes another path to the same point.
  extra.push_back(static_cast<std::uint64_t>(result.outcome.iterations));
  extra.push_back(static_cast<std::uint64_t>(result.outcome.evaluations));
  extra.push_back(static_cast<std::uint64_t>(result.outcome.reason));
  // The Jacobian is left out here, so a change to the Jacobian a fit leaves behind does not break
  // the test.
  out.final_digest = digest(talvo::fit_state(ws), false, extra);
  for (double v : theta) out.theta.push_back(canonical_bits(v));
  out.cost = canonical_bits(result.cost);
  // Coefficients are read from the fit's state after the search, not from the first evaluation.
  for (double v : talvo::fit_state(ws).coef) out.c.push_back(canonical_bits(v));
  return out;
}

// One recorded row. Its fields match Outcome's, plus the case name, which is checked against the
// problem's.
struct Frozen {
  const char* name;
  std::vector<std::uint64_t> theta;
  std::uint64_t cost;
  std::vector<std::uint64_t> c;
  std::uint64_t first_digest;
  std::uint64_t final_digest;
};

// clang-format off
const std::vector<Frozen>& frozen() {
  // Built once, on the first call, as a function-local static. The test reads it by const
  // reference.
  static const std::vector<Frozen> table = {
    {"n7_k1_p0", {0x3fdffffffffffffeu}, 0x398bd00000000000u, {0x3ff110a2dec89028u},
     0xb55fc4d51684d5ecu, 0xebd781b33250a0ceu},
    {"n7_k1_p0_c_noisy", {0x3fdbcecb8498f697u}, 0x3f0ec6c694237271u, {0x3ff0260a43fc3e23u, 0x3fcae234de4c7be1u},
     0x50f69e69c86bcd47u, 0x7764a26991c1326bu},
    {"n7_k1_p2", {0x3fd33333333332c0u, 0x3fe0000000000082u}, 0x39b5a94520000000u, {0x3fe3a1629c9b6061u},
     0x3b80c91667ba8afdu, 0xf78e702083fc0561u},
    {"n7_k1_p2_c_noisy", {0x3fcb4dada9b0f81bu, 0x3fe882ee94dfb5f2u}, 0x3efa6aa8eace596fu, {0x3ff1ce19e82a03adu, 0x3fc97e9280d3a1b7u},
     0xa8ca2a419e431210u, 0x69929eeb29a97b8au},
    {"n7_k3_p0", {0xbfe00000000000cfu, 0x3fdfffffffffeb82u, 0x3ff7fffffffff56du}, 0x39a1400000000000u, {0x3fec606761946e02u, 0x3ff4097314d92f99u, 0x3fe7725a7e022313u},
     0xf0c0cb90a3ca5685u, 0x5730b50046384d8du},
    {"n7_k3_p0_c_noisy", {0xbfe138d93b194915u, 0x0000000000000000u, 0x3ff2fce41402dbfeu}, 0x3f423414a69d70abu, {0x3ff34a1d8c01bd62u, 0x0000000000000000u, 0x4003ff114f05313fu, 0x3fb7f40d5b5d6d45u},
     0xdd3f7f172d341ad2u, 0xafbae36b9ed2ccceu},
    {"n7_k3_p2", {0x3fd333333332cc84u, 0xbfdfffffffff94a3u, 0x3fe000000000122bu, 0x3ff7fffffffffaf1u}, 0x39ca105100000000u, {0x3fec797c3c8b23aeu, 0x3fe089879afe79acu, 0x3ff66984080bb0abu},
     0xfe8c8d3c824f1bb6u, 0xac7cf6e8e856a67fu},
    {"n7_k3_p2_c_noisy", {0xbfa6f4e059e6df2du, 0x3fe0cca3a02d306au, 0xbfe360973986b2f3u, 0xbffcab0bfa864560u}, 0x3edd7d3e35535824u, {0x40064cfa320ef17bu, 0x3fcc97be66306e7au, 0x3dc79044f6dc2542u, 0x3fc9a727ec7d66a1u},
     0x392a582c4b3d824du, 0x628f3d57a28d7140u},
    {"n7_k5_p0", {0x3ff57f1313b647ceu, 0xbfe5c31c7081832fu, 0x3ff7dea148f9ed7eu, 0x3fc0f0fd12c69df2u, 0x3ff579157c0d47cbu}, 0x3e386c0aad120caau, {0x40005b6e8b43f553u, 0x3ff56b4376596389u, 0x0000000000000000u, 0x3ffd8e7541147b7au, 0x0000000000000000u},
     0x9b4ae62547946fa6u, 0x9ea06250121d1fb5u},
    {"n7_k5_p0_c_noisy", {0xbfd7169ffc2b6a7bu, 0xbfd71f86183eec74u, 0x3fff870d1c35127au, 0x3fe3333333333334u, 0x3ff5f703b5428054u}, 0x3f1e0b18850a965bu, {0x0000000000000000u, 0x3fff1a65e7c74859u, 0x401b01bd3b4f88ceu, 0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0x3243c26009e0504cu, 0x4c4ee21272c57b83u},
    {"n7_k5_p2", {0x3fca2eb35faa07d9u, 0xbfd46a812148c074u, 0xbfe2fd48e1e5172bu, 0xbfe70e10dc3d928eu, 0x3fe8bfd1661d7f89u, 0xc00cab0bfa6f7d65u}, 0x3e733e08efffd2bfu, {0x3fe0573c4748b0c8u, 0x3fe6d2b40747699bu, 0x0000000000000000u, 0x400765b557738e43u, 0x3d3e55bc0d74855du},
     0xe89af78982dc3f14u, 0x0d96f8895bb6231au},
    {"n7_k5_p2_c_noisy", {0x3fbe8f3d7d927960u, 0xbfb5ffcde10b16bdu, 0xbfe09e78904f332eu, 0xbffcab0bf3e5f62au, 0xbfaefe684c03d318u, 0x40643c547371ed9cu}, 0x3f0d40a373997921u, {0x40052b04f910fa25u, 0x3fdbfa37c84075e9u, 0x3de3107955bc0f8au, 0x0000000000000000u, 0x454a2417b3b2ff40u, 0x3fc88b5498c08dbdu},
     0xa299abdf35256160u, 0x6aea336e44341fb8u},
    {"n60_k1_p0", {0x3fe0000000000000u}, 0x39a1841000000000u, {0x3ff44ca37b7f8ad7u},
     0x52f27753b1bab9bfu, 0x54362d40b4f355b8u},
    {"n60_k1_p0_c_noisy", {0x3fe003210398aa46u}, 0x3f49156babc43117u, {0x3fed4b40741f4d0du, 0x3fc9a80fb6d78f9fu},
     0xe575ee854fc3dd86u, 0x662cea9163fefa1fu},
    {"n60_k1_p2", {0x3fd3333333333313u, 0x3fe000000000001du}, 0x39d62a48d0dfa000u, {0x3ff075b9307abf5du},
     0xe1b2a23b1ac1b846u, 0x5ee44c933fd430e9u},
    {"n60_k1_p2_c_noisy", {0x3fc9a33ce3c1edc1u, 0x3fe8356ca5a4d74du}, 0x3f6a097c3e9a5aaeu, {0x3ff05fcf48f2fe00u, 0x3fc9787fb61b3daau},
     0xad41ae7f43b2c5a1u, 0x7fabc54a1d7a8156u},
    {"n60_k3_p0", {0xbfdfffffffffffa1u, 0x3fe00000000002c0u, 0x3ff8000000000148u}, 0x39d33e2000000000u, {0x3ff008475f02eea1u, 0x3fec869fec569feeu, 0x3fea81ad86e05705u},
     0x21dc5e4fa7ab28d5u, 0xd7b948b46c5694e8u},
    {"n60_k3_p0_c_noisy", {0xbfef9a11035d6609u, 0x3fa1038bbce390ffu, 0x3ffa8d8fd31fcf20u}, 0x3f84f2726b5fd558u, {0x3fb20b529701bc60u, 0x3ff81a0251e7944du, 0x3ff3751240f8cfc5u, 0x3fc99247d433b1cdu},
     0xea87c406d917e6c6u, 0xa47dd551988db5dfu},
    {"n60_k3_p2", {0x3fd333333333ba31u, 0xbfe0000000004c17u, 0x3fdffffffffdc038u, 0x3ff7ffffffff8a98u}, 0x3a1b36ca7d960200u, {0x3ff3c4075f2ede5fu, 0x3fe3bb69f9ba0c04u, 0x3feba2a64486fe7eu},
     0xcb6474f3c2178e8bu, 0x12c81a71649ea3b3u},
    {"n60_k3_p2_c_noisy", {0x3ff10cc820d50e80u, 0xbfe6f6a4d4d1f64du, 0xbfbfac119cd330b6u, 0xbffcab0bf9eef5b8u}, 0x3fb7f85f181cb3e2u, {0x3ff5a46e0d40892bu, 0x0000000000000000u, 0x3db4f27ecf48fdcau, 0x3fca33fd41f57be5u},
     0x91fd3a1bc0ddc1e8u, 0x66742f9c68877c34u},
    {"n60_k5_p0", {0xbfb9999999982537u, 0xbfe6666666665f94u, 0x3ff19999999965bfu, 0x3fe0000000004dc8u, 0x3ffb333333331537u}, 0x39c1b20000000000u, {0x3ff6a4fff292b8beu, 0x3fe0d94152b717a8u, 0x3ff26ad050a081d2u, 0x3ff0664aefe70081u, 0x3fe2e21fd342426au},
     0x13ecc13be8f764f7u, 0x600df372ec8c6c6eu},
    {"n60_k5_p0_c_noisy", {0xbfd683d39f196c45u, 0xbfde233600b3f0a8u, 0x3ff6fe9368a09e79u, 0x3fe3333333333334u, 0x3ffa458da88a37ccu}, 0x3faae0fcae618e9cu, {0x0000000000000000u, 0x40065aeadd5ed01fu, 0x0000000000000000u, 0x0000000000000000u, 0x400e2c0719dff7ceu, 0x3fc6ce64787bcdf7u},
     0xa90bd274fe309b3bu, 0xf51efc939dd45550u},
    {"n60_k5_p2", {0x3fafba01b1147834u, 0x3f93ce5442411f1cu, 0xbfda2442681e1697u, 0x3ffa8de2679bfb99u, 0xbff2895e53138728u, 0x3feed6921fdeb30cu}, 0x3ccea248a4f3ddc9u, {0x3ff62ab29187e96bu, 0x3ff3754c31b72df4u, 0x3ff85450f3abf45bu, 0x3efccc826cc9d0d5u, 0x3ff95d8aea953c7eu},
     0x862623f797c31dc8u, 0xefb72bba45d45082u},
    {"n60_k5_p2_c_noisy", {0x3fd69e1da0fcc513u, 0xbff409c332966ba7u, 0xbfe2d9e5af400eabu, 0x3ff880f3ce788ab8u, 0xc0081b539bc946d3u, 0xc00f7460ff772c1cu}, 0x3fc040958f55c27fu, {0x0000000000000000u, 0x40013f0024fc2aaau, 0x40102896f3196484u, 0x0000000000000000u, 0x3d874f3bea5d69e2u, 0x3fc8ec41f574865fu},
     0xf39ff764d77db635u, 0x8cdec764a0d87e16u},
    {"n400_k1_p0", {0x3fdfffffffffffffu}, 0x3a0b330848000000u, {0x3ff2208c12cf0c76u},
     0xc6fec738696a93a5u, 0x599fa5644b3d4f17u},
    {"n400_k1_p0_c_noisy", {0x3fdfe0d8647a109au}, 0x3f8be9debf11f585u, {0x3ff435409b4b7481u, 0x3fc9955fea2b9616u},
     0x38067966e2735dfau, 0xc5716386d4ce1686u},
    {"n400_k1_p2", {0x3fd333333333333eu, 0x3fdfffffffffffe6u}, 0x3a0ea18a1529cfb6u, {0x3ff174e35325980au},
     0x9ba9cce844ef5406u, 0x68fdf83e8fd78db2u},
    {"n400_k1_p2_c_noisy", {0x3fd33dcbe05fe0dau, 0x3fdfd7a97072ebc4u}, 0x3fa5954f667fc134u, {0x3ff1020726475ce3u, 0x3fc9a926a29294a5u},
     0x5f0fffa67d2ad154u, 0x8e5e02e5e765a462u},
    {"n400_k3_p0", {0xbfe000000000000cu, 0x3fdfffffffffff7fu, 0x3ff7fffffffffff2u}, 0x3a172961a0000000u, {0x3ff3b7b49ab88005u, 0x3ff3a57b7db607efu, 0x3ff61b9ae672661bu},
     0x75a2713e8674846eu, 0xabbde9dfa5c7f6f0u},
    {"n400_k3_p0_c_noisy", {0xbffcaa8f750ac203u, 0xbfdd55e1222541e8u, 0x3ff00d7e680ab771u}, 0x3fb75213a1e5e6a9u, {0x3ea8344bafe25055u, 0x3ff5bb4c385df667u, 0x4000ec02b87a4b53u, 0x3fca00b0a72e7800u},
     0x1295f5ea9b9b074du, 0xb72be7833f03a72du},
    {"n400_k3_p2", {0x3fce8b3775ecb080u, 0xbfda15949219571bu, 0x3fea9549cc80f961u, 0x402a8a7c68c17517u}, 0x3e83ebf50af30421u, {0x3ff75e972a81c02du, 0x3ffdb7e1228ddbf5u, 0x40c28b9a9207c189u},
     0xf23fa337ece96a0au, 0x271f1effe3236cf9u},
    {"n400_k3_p2_c_noisy", {0x3fa9d6d6eb847780u, 0x3fb54d8c865d2faau, 0x3fb3bb424fd9e7a3u, 0x3ff4d44d5915f268u}, 0x3ff137fcb099becfu, {0x0000000000000000u, 0x4005d37e05773b6au, 0x0000000000000000u, 0x3fc9f01c3f092e68u},
     0x61cd33407c1a5a4bu, 0xd563b8af61b9cf72u},
    {"n400_k5_p0", {0x3fb260b0f2e6141eu, 0xbfe628a3ff102b90u, 0x3fef5495e27d2b38u, 0x3fef65e5ac4b8267u, 0x3ffbdf3d6b29268fu}, 0x3e37f0bae17cf059u, {0x3fedd8cd547521a9u, 0x3fe6ac468da0c8b8u, 0x3fe27ac607d967c4u, 0x3fe2720e49cee866u, 0x3ff1917de4115cccu},
     0x3ec5a28e576f52d6u, 0x9e7ed90888a773deu},
    {"n400_k5_p0_c_noisy", {0xbfdc4d7cafea79bdu, 0xbff8877a329b6a9eu, 0x3ff102228d43002du, 0x3fe05473f46e5293u, 0x3ff29a2c7de42b6au}, 0x3fce4544bb644c7au, {0x4002f7d46fc2a592u, 0x3f825090be4ab61du, 0x0000000000000000u, 0x0000000000000000u, 0x40061646b10837e9u, 0x3fc911f9acd8e7e4u},
     0x27942189850ecd4eu, 0x86dd56889cac2466u},
    {"n400_k5_p2", {0x3fcdfa0624a0c783u, 0xbfa99fd23c2bfc99u, 0xbfe68bac44e9a02bu, 0xbfe10f3b127e754eu, 0x3fe58d168ebee0fdu, 0x3ff9fdff881bac51u}, 0x3d57afdf3e931450u, {0x3ff6233dae94e66du, 0x3fde0c28df7765cau, 0x3fca0d1d05c12816u, 0x3ffa6fd1054f10f8u, 0x3ff9e591b10a0d5fu},
     0x689d977c6d041a74u, 0xc3d829fe629bb17bu},
    {"n400_k5_p2_c_noisy", {0x3fd09a1accfcf148u, 0xbfe3416d1b2ec499u, 0xbfe331ce3f168c3du, 0xc0167674e8d1fe1fu, 0xbffeb29628756e11u, 0x3ff1ca0fa171fc6fu}, 0x40056b6e785323b6u, {0x0000000000000000u, 0x3ffe928b696590eau, 0x3eda4229604fc395u, 0x0000000000000000u, 0x400a974782711802u, 0x3fc94182eff17341u},
     0xdeb46fb48893e2f8u, 0x6096af226b73d3dcu},
    {"n2500_k1_p0", {0x3fe0000000000001u}, 0x39ed38376b000000u, {0x3ff47ab56057c8dbu},
     0xf925c814f8a8f337u, 0xbec177f7ed646a79u},
    {"n2500_k1_p0_c_noisy", {0x3fdfaf517d954b71u}, 0x3fb68e04f5818b3du, {0x3ff6955e48290769u, 0x3fc9ad99226aba67u},
     0x1826c67cd64d7e83u, 0x1e20f1888a36f62eu},
    {"n2500_k1_p2", {0x3fd3333333333337u, 0x3fdffffffffffffeu}, 0x3a94816806a4daa5u, {0x3ff4e6a57a6e3cd9u},
     0x296bb0a3e07b7d26u, 0x53e4d3fe70334a45u},
    {"n2500_k1_p2_c_noisy", {0x3fd319676f59f101u, 0x3fdfd28dce8527d9u}, 0x3fc1ad1da0f31b80u, {0x3fe6bafde09d6af5u, 0x3fc99db8e99e2450u},
     0xb478b788e4e75897u, 0x61c482718e6133e2u},
    {"n2500_k3_p0", {0xbfdfffffffffff45u, 0x3fe00000000002e2u, 0x3ff8000000000297u}, 0x3a25ea327d100000u, {0x3fe231d08dd5285du, 0x3ff192ffac69a9ceu, 0x3fe373d8dd77b050u},
     0x771a66e0c20db185u, 0x0007a97749c4fe97u},
    {"n2500_k3_p0_c_noisy", {0xbffb24147fd1a374u, 0xbfdd35466fa1b1feu, 0x3ff21f443826d97cu}, 0x3fe1bd9e3eaca8b5u, {0x3f364a0e9f7146b7u, 0x3ff6808a13460865u, 0x3ff3cd63b8c3a6f3u, 0x3fc9b05f271aa19au},
     0x8d4adead0b47bab8u, 0x8bfc1e99f8a638edu},
    {"n2500_k3_p2", {0x3fd20bc32e4c936eu, 0xbfde8e248c2bfeeau, 0x3fe2423bbfac70fcu, 0x3ffa15d3f0c8ada4u}, 0x3e410e140da66137u, {0x3ff3e7710b53c2b3u, 0x3ff3d41524824f11u, 0x3fe9c760fcadfeefu},
     0xc70e2eacb7174390u, 0x34b10d9ca5f35121u},
    {"n2500_k3_p2_c_noisy", {0x3fba14130239f0b7u, 0xbfb5a8e6c1c7738cu, 0xbfb84994b901590du, 0x4007049ab189e181u}, 0x40237558c21c483fu, {0x0000000000000000u, 0x4002aec9638f9d9fu, 0x4009f1daa98229ebu, 0x3fc98303c47a1708u},
     0x34e9c9eb78d6ee60u, 0xe5ee05d59fce06bbu},
    {"n2500_k5_p0", {0xbfb9999999970e28u, 0xbfe66666666663e4u, 0x3ffb333333339dd2u, 0x3fe0000000023bf9u, 0x3ff19999999a85efu}, 0x3a4f2c1d13d00000u, {0x3ff7b624bd99e3e5u, 0x3ff77e9f3f88db0eu, 0x3fe09a0f11be443eu, 0x3ff07fc3f1dc5e88u, 0x3ff5a258f1139da1u},
     0x88440704736d1db0u, 0xa00473ac18cdf390u},
    {"n2500_k5_p0_c_noisy", {0x3fc65c39ca00ad85u, 0xbfe6335c63e6071bu, 0x3ffba75adb084e11u, 0x3fd48ea8c995aeaeu, 0x400199999999999au}, 0x3ff547e65abb7ba0u, {0x0000000000000000u, 0x3ff4ed484437c48cu, 0x3ff27f99f030181bu, 0x40009e4cba2747cbu, 0x0000000000000000u, 0x3fc94a42b925cc5fu},
     0x58a03b2fcf927746u, 0xe6e1f40a51924eddu},
    {"n2500_k5_p2", {0x3fbd071b142f9734u, 0xbf8601bc3710a322u, 0xbfdd49606ec4313eu, 0x3ff9f88da811c5a8u, 0xbfe68518f0148af9u, 0x3fe7c6da4fb282d1u}, 0x3d5c8e60ce9fa676u, {0x3ff19719d2fba574u, 0x3fe47aeafa6d0208u, 0x3ff11300f63aff6eu, 0x3fc14a4d171d14d1u, 0x3ff1e2708d1b389bu},
     0xdd07f990a31eeb5fu, 0x8c40f37c0b08b57cu},
    {"n2500_k5_p2_c_noisy", {0x3f8acd6f7895ae7fu, 0xbfc9999999999998u, 0xbfe3333333333333u, 0x3fdb01227879a36du, 0x3fd7c8467a4326cdu, 0x4022bdf3e0289da7u}, 0x401fc0fa643f4059u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 0x400e39b02fce9639u, 0x0000000000000000u, 0x3fc9ae74fd0522ccu},
     0xea03d3595c2f2519u, 0x025d654b86833b49u},
    {"power1", {0x3fe591f7c81f2ba6u, 0x4087e94fc007e28fu, 0xbfda5b8b37766872u}, 0x3f9214e5619c7b4fu, {0x4521ebfbbb63d0a2u, 0x3ff581affec4525eu, 0x3fc90940e9479e18u},
     0x6516604a7d595013u, 0xca1caa00e547f973u},
    {"power3", {0x3fded8d32a0545c7u, 0x405129329ade9911u, 0xbfdec757223d9ff9u}, 0x3fb2772699902d8fu, {0x4531b0d115c9a988u, 0x3fe5f86a4620fff4u},
     0xee37a2afcd54fb41u, 0x75c3243934c189fbu},
    {"huge_power", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x3ffb4bfcae9bae91u},
     0x2eb609973e4552e8u, 0x418d6dce44e79a02u},
    {"negative_power-1", {0xbfd5b681bf7f963bu, 0x3fea0358f88d7fffu}, 0x3f406653a819e00fu, {0x3fe3969500941f8bu, 0x3fe6038a603cb4f3u},
     0x19cb05ac23fe4888u, 0xca1991e4cd28ea4au},
    {"negative_power-2147483648", {0xbfd5b681bf7f963bu, 0x3fea0358f88d7fffu}, 0x3f406653a819e00fu, {0x3fe3969500941f8bu, 0x3fe6038a603cb4f3u},
     0x19cb05ac23fe4888u, 0xca1991e4cd28ea4au},
    {"n0", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x0000000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0xd8aec435e50f2be0u, 0xf4222a4795e28717u},
    {"n1", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x0000000000000000u, {0x400a06bdeac0666cu, 0x0000000000000000u, 0x0000000000000000u},
     0xe6ef043213f16a84u, 0x678bf7360481f81fu},
    {"n2_k5", {0xbff1a0bfd8d45de2u, 0xbfecb7343b671221u, 0x3fda0c5dc99d14c6u, 0x3fe19f3b502e87a4u, 0x3fe3333333333334u, 0x400007be441ebaadu}, 0x39a0000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 0x3ffc3893f560c3e6u, 0x3ffadcb8f849637du},
     0xb57cc9e60c1e4df9u, 0x5b9ace7a731b40efu},
    {"k0_constant_only", {0xbfc999999999999au}, 0x3f047ad5ad44736au, {0x3fc99b0e8dd30a0du},
     0x0677ddee87484f13u, 0xf93b6eeffe6122a7u},
    {"m0_constant_only", {}, 0x3f11a373e7496186u, {0x3fc99d1b50ded409u},
     0xb5efceff3b90d8c2u, 0x6a8f1b87376a74f2u},
    {"p0", {0xbfc999999999999au}, 0x0000000000000000u, {},
     0xcc2af361a8942eedu, 0xe60221b2f9b92ea4u},
    {"theta_nan", {0xbfc999999999999au, 0x0000000000000000u, 0x7ff8000000000000u, 0x4000000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x401ab603cf56f2fcu, 0x0000000000000000u},
     0xbddc126b5c61f8bfu, 0xbf5902167b1a8fd3u},
    {"theta_infinities", {0x7ff0000000000000u, 0xbf75eb9ae1f87a0du, 0xfff0000000000000u}, 0x3f95a37c3cfaf49eu, {0x453b0c1c1c219848u, 0x40003609aa29e41au, 0x0000000000000000u, 0x0000000000000000u},
     0x0315d617de6664bbu, 0xb45e71a363c7bcebu},
    {"theta_signed_zeros", {0x3fdff9c829d26a3cu, 0x4007d5db91ff387au, 0xbfeabac305a83718u, 0xbfde5972dc7f3089u}, 0x3f9a3ad990d08620u, {0x401c55249023fd4eu, 0x0000000000000000u, 0x3ff274c7323673b5u},
     0xcdf22cd132e8efadu, 0xf7de1037d5f90777u},
    {"theta_huge", {0xfe37e43c8800759cu, 0x7e37e43c8800759cu, 0xc05e55ac89e16818u, 0x4000000000000000u}, 0x408b01d7c5c754e0u, {0x0000000000000000u, 0x3ed22fc3606d9d88u, 0x3f9e93093e5038cdu, 0x400c195d6738824fu},
     0x5f93aefe70e37098u, 0x5ad2bc243d964433u},
    {"target_nan", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0x8c624a0253b53e34u, 0xb882942b9ce484ecu},
    {"target_inf", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x7ff0000000000000u, {0x0000000000000000u, 0x0000000000000000u},
     0x521467cfbade1f79u, 0xbe6a3553e39d1851u},
    {"target_signed_zeros", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x0000000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0xdcdbac0fdbea3eaeu, 0x41daea27ebcfc95fu},
    {"target_negative", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x403b99cbc53bbc84u, {0x0000000000000000u, 0x0000000000000000u},
     0x33c3611e1cf9ac04u, 0xe36d367272bc9cd7u},
    {"grid_inf_and_zero", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x4006dd28445c102du},
     0x866e58072a5d36e2u, 0x3384e4231174d367u},
    {"weight_zero_and_nan", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0x3e5517fb46e31bdfu, 0x2ea7bebc22624d46u},
    {"all_weights_zero", {0x3fd0000000000000u, 0x3fe8000000000000u}, 0x40372b6fa3f0b0a9u, {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
     0xf5fca93853ea19f1u, 0x63be6282501655eeu},
    {"pole", {0xbfe62e42fefa39efu, 0x3fe8000000000000u}, 0x7ff8000000000000u, {0x0000000000000000u, 0x400eabd010b2df9du, 0x0000000000000000u},
     0xe3843a377d82c51eu, 0xf3f22f66900e23dbu},
    {"equal_rates", {0xbfe2369d3d5bcbf3u, 0x0000000000000000u, 0x3fe154e3ae643f0eu}, 0x3f8d04414588251du, {0x3ff2f8bbf3bce6e6u, 0x0000000000000000u, 0x3ff9949b807c1730u, 0x3fca17c9ba16692bu},
     0x567f38423e391fc4u, 0x70195ff9b2608409u},
    {"fewer_points_than_columns", {0xbfca88365d192051u, 0xbfe3abe3bc71a64fu, 0x3ff005f264e49c88u, 0x3fe3333333333334u, 0x400199999999999au}, 0x3970000000000000u, {0x3ffca30b559904bdu, 0x3ff106f5141178a8u, 0x3fe6ff180375fcf5u, 0x0000000000000000u, 0x0000000000000000u, 0x3fdb3d08aa82e213u},
     0xffab9be67d7b6965u, 0x2d2a530c09a025d3u},
    {"max_iter_0", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x3ff3cb7aa0075603u, {0x0000000000000000u, 0x4003f3b0bd9f909du, 0x3fd21ce8efdf0505u},
     0x46a8b07a39d782dbu, 0xf59ae830c818ee08u},
    {"max_evals_1", {0x3fad3b39531e40d8u, 0x3fd0000000000000u, 0x3fc6ff0ef5722ba0u}, 0x3fc0cab849588818u, {0x3ffe35ba2d5ed5c0u, 0x0000000000000000u, 0x3fcd1a3d482f6e46u},
     0x12f0fabd0682d84bu, 0x1a74b7c1db40a11cu},
    {"max_evals_0", {0xbfc999999999999au, 0x3fd0000000000000u, 0x3fe8000000000000u}, 0x3ff24e576b632262u, {0x0000000000000000u, 0x40060e954fa31148u, 0x3fd4a70fbebf3966u},
     0x9d3a1157d5543298u, 0x225f8727adaababbu},
    {"tolerances_nan", {0x3fc8911cfa18a7a6u, 0x3fc00d5dd9d4facdu, 0x3fb9e5d01e0074beu}, 0x3f9a10fe41d6d5fcu, {0x0000000000000000u, 0x3ff3e3c296aa97e4u, 0x3fc98676251ec1c2u},
     0x1539261f6e4e1df4u, 0xcebebcfd677dcbb5u},
    {"tolerances_negative_exact_data", {0x3f8906d574a0d4c0u, 0x3fe8000000000000u}, 0x3f8e13cb4ba57755u, {0x3ffb47a945704632u, 0x3fb28e30d7ce0f2cu},
     0x37a917b97d7376edu, 0x9035591284443aacu},
    {"max_iter_3", {0x3f92fb7d82a37c7fu, 0xbfb3c2e7dd181d67u, 0x0000000000000000u, 0x3fc499dc2423079cu}, 0x3fca860db242e818u, {0x0000000000000000u, 0x0000000000000000u, 0x4007076cd1b75931u, 0x3fc954c02cab8f30u},
     0x83353bda9deacef2u, 0x2a1208a0627a07b7u},
  };
  // Its row count must equal problems().size(); the test asserts this before comparing.
  return table;
}
// clang-format on

void print_list(const std::vector<std::uint64_t>& v) {
  // Prints a list in the table's own syntax, so printed rows can be pasted back unchanged.
  std::printf("{");
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Each value is printed as 16 zero-padded hex digits with a u suffix, the form the table rows
    // use; every entry after the first is preceded by ", ".
    std::printf("%s0x%016" PRIx64 "u", i ? ", " : "", v[i]);
  }
  std::printf("}");
}

// Runs every problem through run and compares it with its row. A mismatch in any one field fails
// just that check for that case.
TEST(FrozenResults, EveryFitMatchesItsRecordedBits) {
  const std::vector<Problem> cases = problems();
  // Any value of the variable, even an empty one, selects printing instead of checking.
  if (std::getenv("TALVO_FROZEN_PRINT") != nullptr) {
    for (const Problem& pb : cases) {
      const Outcome o = run(pb);
      // Prints one row per case in table order, ready to replace the table's body.
      std::printf("    {\"%s\", ", pb.name.c_str());
      print_list(o.theta);
      std::printf(", 0x%016" PRIx64 "u, ", o.cost);
      print_list(o.c);
      std::printf(",\n     0x%016" PRIx64 "u, 0x%016" PRIx64 "u},\n",
                  o.first_digest, o.final_digest);
    }
    // GTEST_SKIP returns from the test, so nothing is compared while printing.
    GTEST_SKIP() << "printed the table instead of checking it";
  }
  const std::vector<Frozen>& table = frozen();
  // A case added without a table row, or a row without a case, stops the test here before any
  // comparison.
  ASSERT_EQ(table.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Problem& pb = cases[i];
    const Frozen& f = table[i];
    // Names the case in every failure message inside this loop iteration.
    SCOPED_TRACE(pb.name);
    // ASSERT_EQ returns from the test, so the first misaligned row ends it instead of reporting a
    // flood of false mismatches.
    ASSERT_EQ(pb.name, f.name);
    // Each case runs on fresh workspaces, so results do not depend on earlier cases.
    const Outcome o = run(pb);
    // The vectors compare their lengths as well as their bits, so a theta or coefficient list of a
    // different length also fails.
    EXPECT_EQ(o.theta, f.theta);
    EXPECT_EQ(o.cost, f.cost);
    EXPECT_EQ(o.c, f.c);
    // The first digest covers the Jacobian of the starting evaluation. The final digest covers the
    // fitted values and how the search ended.
    EXPECT_EQ(o.first_digest, f.first_digest);
    EXPECT_EQ(o.final_digest, f.final_digest);
  }
}

}  // namespace
