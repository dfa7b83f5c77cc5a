// Talvo fitting engine: a nonnegative combination of terms (of one family,
// terms.h) fitted by variable projection.  For a
// trial theta, the design matrix is built, the linear coefficients come from a
// nonnegative least-squares solve, and a Levenberg-Marquardt search works on
// the projected residual and its exact (Golub-Pereyra) Jacobian.
//
// This is the engine's public face: what a caller needs to fit curves and
// to evaluate the model.  How an evaluation is carried out (the workspace's
// fields, the phases, LAPACK) is internal: workspace.h, phases.h, lapack.h.
// No engine file includes an R header, so the engine builds on its own for
// the C++ tests, the benchmarks and the fuzzer.

#ifndef TALVO_ENGINE_TALVO_H_
#define TALVO_ENGINE_TALVO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "terms.h"

namespace talvo {

// ---------------------------------------------------------------------------
// The parameters.

// The most entries theta may have: the engine's factorisations take the
// lengths of their work arrays (64 doubles per entry) as 32-bit integers.
constexpr int kMaxThetaLength = 33554430;

inline bool has_shape_factor(int power) { return power >= 1; }

// Whether theta of m entries can describe a model with this power: a shape
// factor takes theta[0] for its logit, so it needs m >= 1; and m lies in
// [0, kMaxThetaLength].
inline bool layout_exists(std::int64_t m, int power) {
  return m >= (has_shape_factor(power) ? 1 : 0) && m <= kMaxThetaLength;
}

// Where each parameter sits in theta.  With a shape factor (power >= 1)
// theta[0] is the logit of the shape parameter and the log-rates follow;
// otherwise theta holds only the log-rates.  Every part of the engine that
// needs to know asks here.  Only theta_layout() makes one (or the default
// constructor, the layout of an empty theta without a shape factor), so
// every count is >= 0 and every buffer sized by them exists.
class ThetaLayout {
 public:
  ThetaLayout() : ThetaLayout(0, 0, false) {}

  int m;            // entries of theta
  int shape_index;  // index of the shape logit, -1 without a shape factor
  int first_rate;   // index of the first log-rate
  int k;            // terms
  int p;            // design columns: the terms, then the constant column

 private:
  ThetaLayout(int entries, int power, bool add_constant)
      : m(entries),
        shape_index(has_shape_factor(power) ? 0 : -1),
        first_rate(shape_index + 1),
        k(m - first_rate),
        p(add_constant ? k + 1 : k) {}
  friend ThetaLayout theta_layout(int m, int power, bool add_constant);
};

// The layout of theta of m entries.  Throws std::invalid_argument where
// there is none (see layout_exists()), so a caller that takes m and power
// from outside asks layout_exists() first, as the binding's decoder does.
inline ThetaLayout theta_layout(int m, int power, bool add_constant) {
  if (!layout_exists(m, power)) {
    throw std::invalid_argument(
        m < 0 || m > kMaxThetaLength
            ? "theta's length is out of range"
            : "a shape factor (power >= 1) needs theta[0] for its logit");
  }
  return ThetaLayout(m, power, add_constant);
}

// Parameters the search holds instead of fitting, and bounds on theta
// (fixing.h): set by fit_held() for a profile and by the binding for fits
// with fixed parameters.
struct Fixing;

// The problem: the data of one curve and the model's shape, built once and
// read by every phase.  grid, weight and target hold n values each; target
// may be null where nothing is fitted (model values).  family is the
// family of the terms (terms.h): a problem takes it at construction and
// has no default, so a path that forgets to say which model it fits does
// not compile.  fixing is null unless parameters are held.
struct Problem {
  const double* grid;
  const double* weight;
  const double* target;
  int n;
  int power;
  bool add_constant;
  ThetaLayout layout;
  const TermFamily& family;
  const Fixing* fixing = nullptr;
};

inline Problem make_problem(const double* grid, const double* weight,
                            const double* target, int n, int m, int power,
                            bool add_constant, const TermFamily& family) {
  return Problem{grid,
                 weight,
                 target,
                 n,
                 power,
                 add_constant,
                 theta_layout(m, power, add_constant),
                 family};
}

// Whether a curve can be fitted at all: a target holding NaN or an infinity
// has no finite cost at any theta, so such a curve is skipped, not fitted,
// and reported as not_fitted() says.
bool target_is_finite(const double* target, int n);

// ---------------------------------------------------------------------------
// Interrupts.

// Asked now and then during long work; returning true ends the work.  The
// engine never asks from a state it could not leave cleanly.
struct InterruptPoll {
  bool (*pending)(void* context);
  void* context;
};

// The one way the engine reports an interrupt: every routine below that
// takes a poll (directly or through its Workspace) throws Interrupted when
// the poll answers yes, which unwinds only engine frames and releases every
// buffer; no result says "interrupted".  Deliberately not a
// std::exception, so a handler for real failures does not swallow it.
struct Interrupted {};

// ---------------------------------------------------------------------------
// How a fit is run and how it ended.

// The search over theta.  kMarquardt is the routine's own search, the
// default; kTrust is a trust-region Levenberg-Marquardt whose steps come
// from a QR of the damped least-squares problem, with each trial's NNLS
// started from the last evaluation's passive set.
enum class SearchKind : int {
  kMarquardt = 0,
  kTrust = 1,
};

// The decoded control vector.  A limit that was NaN, infinite or outside
// the 32-bit range arrives as the most negative 32-bit integer.
struct FitControl {
  double ftol;
  double xtol;
  std::int32_t max_evals;
  std::int32_t max_iter;
  SearchKind search = SearchKind::kMarquardt;
};

// Why a fit ended.  kNonFiniteData is not an end of a search: the curve was
// never fitted.
enum class StopReason : int {
  kNonFiniteData = 0,    // the target holds a non-finite value
  kFtol = 1,             // relative decrease of the cost within ftol
  kXtol = 2,             // step within xtol relative to theta
  kMaxEvals = 3,         // evaluation limit reached
  kMaxIter = 4,          // iteration limit reached
  kDamping = 5,          // damping limit: no step lowers the cost any more
  kNothingToSearch = 6,  // no parameters, or a limit below 1
};
constexpr int kStopReasonCount = 7;

// A short code ("ftol") and a sentence for each reason: the one wording of
// every report of how a fit ended.
const char* stop_code(StopReason reason);
const char* stop_message(StopReason reason);

// How a search went: accepted steps, evaluations (the first one, made before
// the search, counts; the final one does not) and why it ended.
struct FitOutcome {
  std::int64_t iterations;
  std::int64_t evaluations;
  StopReason reason;
};

// The result of one fit besides theta and the coefficients.
struct FitResult {
  FitOutcome outcome;
  double cost;  // half the residual sum of squares at the returned theta
  // The fit sits at a minimum at a finite cost: a tolerance test ended the
  // search, or no step lowered the cost any more at a point where the
  // residual is orthogonal to the model's tangent space (nls's relative
  // offset test).
  bool converged;
  // An active term's pole (TermFamily::pole()), or with an active term the
  // shape factor's pole x = 1 / (1 - a), lies within the range of the grid
  // points that carry weight: the model changes sign there, which is
  // almost never the model meant.
  bool pole;
  // An active term's log-rate lies beyond the clamp, where the model no
  // longer moves with it.
  bool clamped;
  // Fewer points carry weight than there are parameters (theta and the
  // coefficients): they cannot all be determined, so the fit is not
  // reported converged.
  bool too_few_points;
  // The squares of a design column or of the target overflow or underflow
  // double precision (weights or data near 1e160 or 1e-160), which the
  // column scaling cannot undo: the coefficients and the cost then say
  // nothing, and the data want rescaling.
  bool badly_scaled;
};

// What ranks a start's fit among the starts of its curve.
struct StartRank {
  double cost;
  bool pole;
};
inline StartRank rank_of(const FitResult& fit) {
  return StartRank{fit.cost, fit.pole};
}

// Whether a start's fit beats the best so far: a fit without a pole beats
// one with a pole, then the lowest cost wins and the earlier start keeps a
// tie; a NaN cost never beats a number.  The first start is the best so
// far before any comparison.
bool beats(const StartRank& start, const StartRank& best);
inline bool beats(const FitResult& start, const FitResult& best) {
  return beats(rank_of(start), rank_of(best));
}

// The 0-based index of the winning start among `count` (0 when count is
// 0), for starts fitted apart.
int best_of(const StartRank* starts, int count);

// ---------------------------------------------------------------------------
// Fitting.

// The storage of fits: every buffer an evaluation and the search need,
// allocated by the first fit and reused by later ones on the same
// workspace (a fit never depends on what a workspace held before).
struct FitWorkspace;
class Workspace {
 public:
  explicit Workspace(const InterruptPoll* interrupt = nullptr);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The values of the last completed fit (not after an interrupt): the p
  // coefficients, the k clamped rates, the shape parameter (0 without a
  // shape factor), and the n fitted values D c, the very doubles whose
  // residual gives the cost.
  const double* coef() const;
  const double* rates() const;
  double shape() const;
  void fitted(double* out) const;

 private:
  // The engine's own view (workspace.h).
  friend FitWorkspace& fit_state(Workspace& ws);
  friend const FitWorkspace& fit_state(const Workspace& ws);
  std::unique_ptr<FitWorkspace> state_;
};

// The whole fit of one curve from theta: a first evaluation with the
// Jacobian, the Levenberg-Marquardt search, and a final evaluation at the
// returned theta.  theta holds the starting values on entry and the fitted
// values on return (after an interrupt, the last accepted point; the
// workspace must then not be read).  Throws std::bad_alloc, and
// Interrupted when the workspace's poll says so.
FitResult fit_curve(const Problem& problem, double* theta,
                    const FitControl& control, Workspace& ws);

// The starts of one curve: entry l of start s at
// values[l * value_stride + s * start_stride], for s < count.
struct StartSet {
  const double* values;
  std::size_t value_stride;
  std::size_t start_stride;
  int count;
};

// Where the best start's values go; any pointer may be null.
struct CurveOutputs {
  double* theta;   // m
  double* coef;    // p
  double* fitted;  // n
  double* rates;   // k
  double* shape;   // 1
};

struct CurveFit {
  int best_start;  // 0-based
  FitResult best;
};

// Fits the curve from every start in turn and keeps the best (see beats()).
// start_results, when not null, receives every start's result.  Throws as
// fit_curve.
CurveFit fit_starts(const Problem& problem, const StartSet& starts,
                    const FitControl& control, Workspace& ws,
                    const CurveOutputs& out, FitResult* start_results);

// A curve that is not fitted (see target_is_finite()): no start won
// (best_start -1), no step was taken and no evaluation made, the reason is
// StopReason::kNonFiniteData, the cost NaN and no flag is set.
CurveFit not_fitted();

// fit_curve() with one parameter held at `value`: entry `which` of theta
// (0-based), or coefficient which - m.  A held entry of theta is set to
// value and the search never moves it; a held coefficient takes value
// (>= 0) instead of being solved for, the others being solved against what
// it leaves of the target.  The profile of the cost along a parameter is a
// sequence of these, each starting where the one before ended.  What
// problem.fixing holds stays held and its bounds stay in force, so a
// profile of a fit with fixed parameters refits only what the fit
// estimated; holding again what it holds throws std::invalid_argument.
FitResult fit_held(const Problem& problem, int which, double value,
                   double* theta, const FitControl& control, Workspace& ws);

// ---------------------------------------------------------------------------
// The model's values at given theta and coefficients, on any grid (the
// problem's target is not read), without solving anything.  A term whose
// coefficient is 0 contributes exactly 0 to every output (also at its
// pole).  Any output may be null.  Throws std::bad_alloc, and Interrupted
// when the poll says so.
struct ModelOutputs {
  double* fitted;   // n: D coef, as a fit forms its fitted values
  double* terms;    // n x p: column j of D times coef[j]
  double* design;   // n x p: D
  double* d_theta;  // n x m: d (D coef) / d theta[l] at fixed coef; zero
                    // for a log-rate beyond the clamp
  double* rates;    // k: the clamped rates
  double* shape;    // 1: the shape parameter (0 without a shape factor)
  // Each term's pole x = 1 / (1 - rate), then with a shape factor its pole
  // x = 1 / (1 - a) (k, plus 1 with a shape factor; NaN where there is
  // none); whether each lies in pole_range (1) or not (0); and the range
  // (lo, hi) of the grid points with nonzero weight.  A fit's pole flag is
  // these, read for its active terms.
  double* poles = nullptr;
  int* pole_inside = nullptr;
  double* pole_range = nullptr;  // 2
};
void model_values(const Problem& problem, const double* theta,
                  const double* coef, const ModelOutputs& out,
                  const InterruptPoll* interrupt);

// ---------------------------------------------------------------------------
// What each parameter of a fit is, in theta's then the coefficients' order:
// estimated; held by the caller at a given value (fixed); held at its bound
// (a coefficient the nonnegativity constraint holds at zero, an entry of
// theta that sits at a bound the caller gave); or inactive, a parameter the
// model does not depend on at the fit (the log-rate of a term held at zero,
// the shape logit when no term is active, a coefficient that is NaN).  Only
// the estimated ones have a variance; this is the one place that decides
// which they are.  fixing (null: nothing held) is the fit's record of what
// the caller held and bounded (fixing.h), theta the fit's m values.
enum class ParamStatus : unsigned char {
  kEstimated = 0,
  kFixed = 1,
  kAtBound = 2,
  kInactive = 3,
};
void parameter_status(const ThetaLayout& layout, const double* theta,
                      const double* coef, const Fixing* fixing,
                      ParamStatus* out);

// ---------------------------------------------------------------------------
// The statistics beside a fit: the unscaled covariance (J'J)^-1 of its
// estimates, J the Jacobian of the model values at theta and coef with
// respect to the estimated parameters (the shape logit when some term is
// active, the log-rates of the active terms, the active coefficients), on
// the points with nonzero weight.  Times sigma^2 it is the covariance of
// the estimates, as nls gives it.  out is (m + p) x (m + p) in theta's then
// the coefficients' order, NaN where a parameter is not estimated or J is
// not of full rank; estimated (m + p flags) says which are: 0 not
// estimated, 1 estimated, 2 estimated but dependent on the parameters
// before it (J rank deficient).  Throws as model_values.
struct Covariance {
  int estimated;  // parameters estimated
  int rank;       // of J; the covariance is there only when rank equals it
  bool finite;    // J holds only finite values
  int lost;       // parameters found dependent on those before them
};
// Beside it, from the same factorization of J, when asked for (either
// pointer may be null): the leverages diag(J (J'J)^-1 J') at the problem's
// n points (0 at a point of weight 0; NaN at every point when J is not
// finite or not of full rank), and nls's relative offset of the residual
// target - D coef (0 with nothing estimated; NaN when J or the residual is
// not finite), which needs the problem's target.
struct TangentOutputs {
  double* leverages;  // n
  double* offset;     // 1
};
Covariance unscaled_covariance(
    const Problem& problem, const double* theta, const double* coef,
    double* out, unsigned char* estimated, const InterruptPoll* interrupt,
    const TangentOutputs& tangent = {nullptr, nullptr});

// ---------------------------------------------------------------------------
// The rate spectrum: the NNLS fit of a dictionary of terms, one per log-rate
// of theta (after the shape logit, which is held), to each of `curves`
// targets (n values each, one after another), with a ridge penalty
// ridge |s|^2 (ridge >= 0) on the amplitudes s of the column-normalised
// terms.  coef receives p values per curve, cost half the data's residual
// sum of squares per curve and norms the p column norms of the design (1
// where a norm is not > 0).  Throws as model_values and
// Interrupted when the poll says so.
void spectrum_fit(const Problem& problem, const double* theta,
                  const double* targets, int curves, double ridge, double* coef,
                  double* cost, double* norms, const InterruptPoll* interrupt);

// ---------------------------------------------------------------------------
// Memory, in bytes, as doubles so that no size overflows.

// What one fit of n points, m parameters and p columns holds at its peak
// with the given search.
double fit_peak_bytes(double n, double m, double p,
                      SearchKind search = SearchKind::kMarquardt);
// The records of `count` starts' fits that a caller keeps side by side.
double start_records_bytes(double count);
// What model_values holds at its peak, its outputs included.
double model_peak_bytes(double n, double m, double p, bool d_theta);

}  // namespace talvo

#endif  // TALVO_ENGINE_TALVO_H_
