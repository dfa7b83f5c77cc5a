// The global fit: one theta for every curve, each curve's coefficients
// projected out by its own NNLS.
//
// An evaluation walks the curves in order.  For each it solves the NNLS,
// forms the residual and, for a step, the curve's projected Jacobian J_b,
// whose J_b'J_b and J_b'r_b are added to the stacked problem's normal
// equations at once; J_b is then overwritten by the next curve's.  So one
// curve's evaluation is held at a time, and the stacked Jacobian never is.
// When every curve shares the grid and the weight, the design (the only
// part of an evaluation that depends on theta and the grid alone) is built
// once per evaluation, not once per curve.
//
// The search is the one the control names (run_search): by default the
// routine's Levenberg-Marquardt search on those normal equations, with its
// damping, its acceptance and its tests; the trust search asks instead for
// the triangle of the stacked Jacobian, made curve by curve (below).
// Unlike one curve's search, a trial is evaluated with its normal equations:
// forming them later would mean solving every curve's NNLS again or keeping
// every curve's residual, and most trials are accepted.

#include "global.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "objective.h"
#include "phases.h"

namespace talvo {

Problem curve_problem(const GlobalCurves& c, int b) {
  const std::int64_t first = c.start[b];
  const int n = static_cast<int>(c.start[b + 1] - first);
  Problem pb = make_problem(c.shared_grid ? c.grid : c.grid + first,
                            c.shared_weight ? c.weight : c.weight + first,
                            c.target + first, n, c.layout.m, c.power,
                            c.add_constant, c.family);
  // The held entries of theta reach the projected Jacobian this way.
  pb.fixing = c.fixing;
  return pb;
}

bool curve_fitted(const GlobalCurves& c, int b) {
  if (c.skip != nullptr && c.skip[b] != 0) return false;
  const std::int64_t first = c.start[b];
  return target_is_finite(c.target + first,
                          static_cast<int>(c.start[b + 1] - first));
}

namespace {

// nls's default tolerance of the relative offset, and the share of the
// targets' norm below which a residual is rounding alone, as for one curve.
constexpr double kOffsetTolerance = 1e-5;
constexpr double kPerfectFit = 1e-8;

// Ten machine epsilons, the NNLS's gradient tolerance factor, and its
// relative pivot cut.
constexpr double kTenEps = 2.220446049250313e-15;
constexpr double kPivotCut = 1e-14;

// The work a shared design allows once per evaluation instead of once per
// curve: every theta component's derivative columns, and the QR
// factorisation of the active design columns, kept for as long as the
// curves come with the same active set (most curves of a global fit do).
// With it a curve's coefficients are the least-squares solution on the
// kept active set whenever that solution is positive and no held column's
// gradient passes the NNLS's tolerance (the NNLS's own optimality test,
// so the very minimum the NNLS finds); otherwise the NNLS solves the curve
// and the factorisation follows its active set.
class SharedProjection {
 public:
  explicit SharedProjection(FitWorkspace& ws) : ws_(ws) {}

  // After build_design: the derivative columns of the new design, and no
  // factorisation yet.
  void start(const Problem& pb) {
    const std::size_t rows = elements(pb.n);
    const int m = pb.layout.m;
    ranges_.resize(elements(m));
    offsets_.resize(elements(m));
    std::size_t total = 0;
    std::vector<double>& d = ws_.scratch.d_design;
    double* scratch =
        scratch_buffer(d, rows * elements(pb.layout.k), ws_.meter);
    for (int l = 0; l < m; ++l) {
      offsets_[l] = total;
      if (held(pb, l)) {
        // Its Jacobian column is zero (jacobian()): no derivative needed.
        ranges_[l] = ColumnRange{0, 0};
        continue;
      }
      const ColumnRange r = design_derivative(pb, l, ws_, scratch);
      ranges_[l] = r;
      const std::size_t count = elements(r.end - r.begin);
      derivative_.resize(total + rows * count);
      std::copy(scratch + rows * r.begin, scratch + rows * r.end,
                derivative_.data() + total);
      total += rows * count;
      ws_.meter.add(rows * count);
    }
    valid_ = false;
  }

  // The curve's coefficients into ws.coef: from the kept factorisation
  // when they pass the NNLS's test, else by the NNLS.
  void solve(const Problem& pb) {
    if (!(valid_ && shortcut(pb))) {
      nnls_solve(pb, ws_);
      factor(pb);
    }
  }

  // The curve's projected Jacobian into ws.jacobian (n x m), from the
  // residual and coefficients of solve(); the general phase where the
  // factorisation is missing or a value is not finite.
  void jacobian(const Problem& pb) {
    const int n = pb.n;
    const int m = pb.layout.m;
    const int p = pb.layout.p;
    const std::size_t rows = elements(n);
    bool finite = valid_;
    for (int j = 0; j < p && finite; ++j) finite = std::isfinite(ws_.coef[j]);
    const double* res = ws_.residual.data();
    for (std::size_t i = 0; i < rows && finite; ++i)
      finite = std::isfinite(res[i]);
    if (!finite) {
      projected_jacobian(pb, ws_);
      return;
    }
    grow(ws_.jacobian, rows * elements(m), ws_.meter);
    const std::size_t r = elements(active_.size());
    const double* Q = q_.data();
    t_.resize(r);
    w_.resize(r);
    for (int l = 0; l < m; ++l) {
      double* col = ws_.jacobian.data() + rows * l;
      if (held(pb, l)) {
        // As projected_jacobian() leaves a held entry's column.
        std::fill(col, col + rows, 0.0);
        continue;
      }
      const ColumnRange range = ranges_[l];
      const double* d = derivative_.data() + offsets_[l];
      // u = D' c over the moved columns.
      std::fill(col, col + rows, 0.0);
      for (int j = range.begin; j < range.end; ++j) {
        const double c = ws_.coef[j];
        if (c == 0.0) continue;
        const double* dj = d + rows * elements(j - range.begin);
        for (std::size_t i = 0; i < rows; ++i) col[i] = col[i] + dj[i] * c;
      }
      // t = Q'u; s = -D'_A' rho; R' w = s.
      for (std::size_t q = 0; q < r; ++q) {
        const double* qc = Q + rows * q;
        double t = 0.0;
        for (std::size_t i = 0; i < rows; ++i) t = t + qc[i] * col[i];
        t_[q] = t;
        const int j = active_[q];
        double v = 0.0;
        if (j >= range.begin && j < range.end) {
          const double* dj = d + rows * elements(j - range.begin);
          for (std::size_t i = 0; i < rows; ++i) v = v - res[i] * dj[i];
        }
        for (std::size_t u = 0; u < q; ++u) v = v - r_[u + r * q] * w_[u];
        const double diag = r_[q + r * q];
        w_[q] = std::fabs(diag) > 0.0 ? v / diag : 0.0;
      }
      // Column l = u - Q t + Q w.
      for (std::size_t q = 0; q < r; ++q) {
        const double* qc = Q + rows * q;
        const double f = w_[q] - t_[q];
        for (std::size_t i = 0; i < rows; ++i) col[i] = col[i] + qc[i] * f;
      }
      ws_.meter.add(rows * (4 * r + 2 * elements(range.end - range.begin)));
    }
  }

 private:
  static bool held(const Problem& pb, int l) {
    return pb.fixing != nullptr && pb.fixing->theta != nullptr &&
           pb.fixing->theta[l] != 0;
  }

  // The least-squares solution on the kept active set, taken when it is
  // the NNLS's minimum.
  bool shortcut(const Problem& pb) {
    const int p = pb.layout.p;
    const std::size_t rows = elements(pb.n);
    const std::size_t r = elements(active_.size());
    const double* b = pb.target;
    const double* Q = q_.data();
    t_.resize(r);
    for (std::size_t q = 0; q < r; ++q) {
      const double* qc = Q + rows * q;
      double t = 0.0;
      for (std::size_t i = 0; i < rows; ++i) t = t + qc[i] * b[i];
      t_[q] = t;
    }
    // R c_A = Q'b, from the last row up.
    w_.resize(r);
    for (std::size_t q = r; q-- > 0;) {
      double v = t_[q];
      for (std::size_t u = q + 1; u < r; ++u) v = v - r_[q + r * u] * w_[u];
      w_[q] = v / r_[q + r * q];
      if (!(w_[q] > 0.0) || !std::isfinite(w_[q])) return false;
    }
    ws_.coef.assign(elements(p), 0.0);
    for (std::size_t q = 0; q < r; ++q) ws_.coef[active_[q]] = w_[q];
    // The NNLS's test on the held columns, in its scaled units: no
    // gradient entry above its tolerance, taken from the gradient at 0.
    const double* scaled = ws_.design_scaled.data();
    const double* design = ws_.design.data();
    resid_.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) resid_[i] = b[i];
    for (std::size_t q = 0; q < r; ++q) {
      const double* dc = design + rows * elements(active_[q]);
      for (std::size_t i = 0; i < rows; ++i)
        resid_[i] = resid_[i] - dc[i] * w_[q];
    }
    double gmax = 0.0;
    for (int j = 0; j < p; ++j) {
      const double* sc = scaled + rows * elements(j);
      double g = 0.0;
      for (std::size_t i = 0; i < rows; ++i) g = g + sc[i] * b[i];
      if (std::fabs(g) > gmax) gmax = std::fabs(g);
    }
    const double larger = static_cast<double>(pb.n > p ? pb.n : p);
    const double tol = (larger * kTenEps) * gmax;
    for (int j = 0; j < p; ++j) {
      if (ws_.coef[j] > 0.0) continue;
      const double* sc = scaled + rows * elements(j);
      double g = 0.0;
      for (std::size_t i = 0; i < rows; ++i) g = g + sc[i] * resid_[i];
      if (!(g <= tol)) return false;
    }
    ws_.meter.add(rows * (3 * r + 2 * elements(p)));
    return true;
  }

  // The QR factorisation of the active columns of ws.coef, unless it is
  // the one kept.
  void factor(const Problem& pb) {
    const int p = pb.layout.p;
    const std::size_t rows = elements(pb.n);
    next_.clear();
    for (int j = 0; j < p; ++j) {
      if (ws_.coef[j] > 0.0) next_.push_back(j);
    }
    if (valid_ && next_ == active_) return;
    active_.swap(next_);
    valid_ = false;
    const int r = static_cast<int>(active_.size());
    const std::size_t rr = elements(r);
    if (r > pb.n) return;
    q_.resize(rows * rr);
    for (int q = 0; q < r; ++q) {
      const double* src = ws_.design.data() + rows * elements(active_[q]);
      std::copy(src, src + rows, q_.data() + rows * elements(q));
    }
    tau_.assign(rr + 1, 0.0);
    if (r > 0 &&
        !qr_factorize(pb.n, r, q_.data(), tau_.data(), ws_.lapack_work)) {
      return;
    }
    r_.resize(rr * rr);
    double largest = 0.0;
    for (int j = 0; j < r; ++j) {
      for (int i = 0; i <= j; ++i) r_[i + rr * j] = q_[i + rows * j];
      const double pivot =
          std::fabs(r_[j + rr * j]) / ws_.col_scale[elements(active_[j])];
      if (pivot > largest) largest = pivot;
    }
    // A pivot the NNLS would cut: its solution is not the plain one.
    for (int j = 0; j < r; ++j) {
      const double pivot =
          std::fabs(r_[j + rr * j]) / ws_.col_scale[elements(active_[j])];
      if (!(pivot > kPivotCut * largest)) return;
    }
    if (r > 0 && !qr_form_q(pb.n, r, q_.data(), tau_.data(), ws_.lapack_work)) {
      return;
    }
    ws_.meter.add(4 * rows * rr * rr);
    valid_ = true;
  }

  FitWorkspace& ws_;
  std::vector<ColumnRange> ranges_;
  std::vector<std::size_t> offsets_;
  std::vector<double> derivative_;
  bool valid_ = false;
  std::vector<int> active_, next_;
  std::vector<double> q_, r_, tau_, t_, w_, resid_;
};

// The stacked problem's sum of squares, and its normal equations, at theta.
class StackEvaluator {
 public:
  StackEvaluator(const GlobalCurves& c, const unsigned char* fitted,
                 FitWorkspace& ws, const GlobalOutputs& out)
      : c_(c), fitted_(fitted), ws_(ws), out_(out), shared_(ws) {}

  // The triangle of the stacked Jacobian's QR factorisation and Q^T r,
  // built curve by curve; ok turns false when a factorisation failed.
  struct Factor {
    double* r;    // m x m, upper
    double* qtr;  // m
    bool ok;
  };

  // Whether entry l of theta is the search's to move: not one the fixing
  // holds.
  bool free_entry(int l) const {
    const Fixing* fixing = c_.fixing;
    return fixing == nullptr || fixing->theta == nullptr ||
           fixing->theta[l] == 0;
  }

  // evaluate() building the triangle instead of the normal equations.
  bool evaluate_factor(const double* theta, double* r, double* qtr) {
    Factor f{r, qtr, true};
    evaluate(theta, nullptr, nullptr, &f);
    return f.ok;
  }

  // The sum of squares over the fitted curves; each curve's coefficients
  // and cost go to the outputs.  With jtj (m x m) and jtr (m) not null,
  // the sums of J_b'J_b and J_b'r_b; with factor, its triangle.
  double evaluate(const double* theta, double* jtj, double* jtr,
                  Factor* factor) {
    const int m = c_.layout.m;
    const std::size_t params = elements(m);
    const bool normal = jtj != nullptr && m > 0;
    const bool jacobian = (normal || factor != nullptr) && m > 0;
    ws_.meter.ask();
    size_lapack_work(ws_.lapack_work, m);
    if (normal) {
      std::fill(jtj, jtj + params * params, 0.0);
      std::fill(jtr, jtr + params, 0.0);
    }
    const double** row_cols =
        scratch_buffer(ws_.scratch.row_columns, params + 1);
    double* row_sums = scratch_buffer(ws_.scratch.row_sums, params + 1);
    const bool shared = design_shared(c_);
    bool built = false;
    double total = 0.0;
    for (int b = 0; b < c_.curves; ++b) {
      if (!fitted_[b]) continue;
      const Problem pb = curve_problem(c_, b);
      if (!shared || !built) {
        build_design(pb, theta, ws_);
        if (shared) shared_.start(pb);
        built = true;
      }
      if (shared) {
        shared_.solve(pb);
      } else {
        nnls_solve(pb, ws_);
      }
      form_residual(pb, ws_);
      const double ss = sum_of_squares(ws_.residual);
      total = total + ss;
      write_curve(pb, b, ss);
      if (!jacobian) continue;
      if (shared) {
        shared_.jacobian(pb);
      } else {
        projected_jacobian(pb, ws_);
      }
      const std::size_t rows = elements(pb.n);
      const double* J = ws_.jacobian.data();
      if (factor != nullptr) stack_factor(pb, *factor);
      if (!normal) continue;
      for (int j = 0; j < m; ++j) {
        int count = 0;
        for (int l = j; l < m; ++l) row_cols[count++] = J + rows * l;
        row_cols[count++] = ws_.residual.data();
        column_dots(row_cols, count, J + rows * j, rows, row_sums, &ws_.meter);
        for (int l = j; l < m; ++l) {
          jtj[j + params * l] = jtj[j + params * l] + row_sums[l - j];
        }
        jtr[j] = jtr[j] + row_sums[m - j];
      }
    }
    if (normal) {
      for (int j = 0; j < m; ++j) {
        for (int l = j + 1; l < m; ++l)
          jtj[l + params * j] = jtj[j + params * l];
      }
    }
    return total;
  }

 private:
  // Each curve's flags at theta, whose coefficients the outputs hold (the
  // last evaluation was theta's): they are read once, at the end, rather
  // than at every trial.
 public:
  void report(const double* theta) {
    const std::size_t p = elements(c_.layout.p);
    const bool shared = design_shared(c_);
    bool built = false;
    for (int b = 0; b < c_.curves; ++b) {
      if (!fitted_[b]) continue;
      const Problem pb = curve_problem(c_, b);
      if (!shared || !built) {
        build_design(pb, theta, ws_);
        built = true;
      }
      const std::size_t at = static_cast<std::size_t>(b);
      if (out_.coef != nullptr) {
        ws_.coef.assign(out_.coef + p * at, out_.coef + p * (at + 1));
      } else {
        ws_.coef.assign(p, 0.0);
      }
      if (out_.pole != nullptr) out_.pole[at] = pole_in_range(pb, ws_);
      if (out_.clamped != nullptr)
        out_.clamped[at] = clamp_in_force(pb, theta, ws_);
      if (out_.badly_scaled != nullptr)
        out_.badly_scaled[at] = badly_scaled(pb, ws_);
    }
  }

 private:
  // [R; J_b] = Q [R'; 0] with [qtr; r_b] rotated by Q^T: the triangle and
  // the rotated residual of the curves so far and curve b.
  void stack_factor(const Problem& pb, Factor& f) {
    if (!f.ok) return;
    const int m = c_.layout.m;
    const std::size_t params = elements(m);
    const std::size_t rows = elements(pb.n);
    const int tall = m + pb.n;
    const std::size_t height = params + rows;
    stacked_.resize(height * params);
    rotated_.resize(height);
    tau_.resize(params);
    for (std::size_t l = 0; l < params; ++l) {
      double* col = stacked_.data() + height * l;
      for (std::size_t i = 0; i < params; ++i)
        col[i] = i <= l ? f.r[i + params * l] : 0.0;
      const double* jc = ws_.jacobian.data() + rows * l;
      std::copy(jc, jc + rows, col + params);
    }
    std::copy(f.qtr, f.qtr + params, rotated_.begin());
    std::copy(ws_.residual.begin(), ws_.residual.begin() + rows,
              rotated_.begin() + params);
    if (!qr_factorize(tall, m, stacked_.data(), tau_.data(), ws_.lapack_work) ||
        !qr_apply_transpose(tall, m, stacked_.data(), tau_.data(),
                            rotated_.data(), ws_.lapack_work)) {
      f.ok = false;
      return;
    }
    ws_.meter.add(2 * height * params * params);
    for (std::size_t l = 0; l < params; ++l) {
      for (std::size_t i = 0; i < params; ++i)
        f.r[i + params * l] = i <= l ? stacked_[i + height * l] : 0.0;
    }
    std::copy(rotated_.begin(), rotated_.begin() + params, f.qtr);
  }

  void write_curve(const Problem& pb, int b, double ss) {
    const std::size_t at = static_cast<std::size_t>(b);
    if (out_.coef != nullptr) {
      const std::size_t p = elements(c_.layout.p);
      std::copy(ws_.coef.begin(), ws_.coef.begin() + p, out_.coef + p * at);
    }
    if (out_.cost != nullptr) out_.cost[at] = pb.n == 0 ? 0.0 : ss * 0.5;
  }

  const GlobalCurves& c_;
  const unsigned char* fitted_;
  FitWorkspace& ws_;
  const GlobalOutputs& out_;
  SharedProjection shared_;
  std::vector<double> stacked_, rotated_, tau_;
};

// The stacked problem as the searches see it.  A trial is evaluated with
// its normal equations (see the top of this file), kept until the next
// trial; accepting it makes them the current point's.  The QR triangle of
// the stacked Jacobian, which only the trust search asks for, is built
// by evaluating the current point again, curve by curve: each curve's
// Jacobian J_b is stacked under the triangle so far and the two are
// factorised together, Q^T r rotated alongside.
class GlobalObjective : public Objective {
 public:
  GlobalObjective(StackEvaluator& stack, FitWorkspace& ws, int m,
                  const double* theta)
      : stack_(stack), ws_(ws), m_(m) {
    const std::size_t params = elements(m);
    theta_.assign(theta, theta + params);
    jtj_.resize(params * params);
    jtr_.resize(params);
    trial_jtj_.resize(params * params);
    trial_jtr_.resize(params);
    cost_ = stack_.evaluate(theta, jtj_.data(), jtr_.data(), nullptr);
  }
  int parameters() const override { return m_; }
  double current_cost() const override { return cost_; }
  double evaluate_trial(const double* theta) override {
    trial_theta_.assign(theta, theta + elements(m_));
    trial_cost_ =
        stack_.evaluate(theta, trial_jtj_.data(), trial_jtr_.data(), nullptr);
    holds_current_ = false;
    return trial_cost_;
  }
  void accept_trial() override {
    theta_.swap(trial_theta_);
    jtj_.swap(trial_jtj_);
    jtr_.swap(trial_jtr_);
    cost_ = trial_cost_;
    holds_current_ = true;
  }
  void normal_equations(double* normal, double* gradient) override {
    std::copy(jtj_.begin(), jtj_.end(), normal);
    std::copy(jtr_.begin(), jtr_.end(), gradient);
  }
  bool jacobian_factor(double* r, double* qtr) override {
    const std::size_t params = elements(m_);
    std::fill(r, r + params * params, 0.0);
    std::fill(qtr, qtr + params, 0.0);
    const bool ok = stack_.evaluate_factor(theta_.data(), r, qtr);
    holds_current_ = true;
    return ok;
  }
  bool holds_current() const override { return holds_current_; }
  WorkMeter& meter() override { return ws_.meter; }
  bool free_entry(int l) const override { return stack_.free_entry(l); }

  // The current point's evaluation in the outputs, its normal equations
  // formed: what the end of a fit reads.
  void settle() {
    if (holds_current_) return;
    cost_ = stack_.evaluate(theta_.data(), jtj_.data(), jtr_.data(), nullptr);
    holds_current_ = true;
  }
  const double* normal() const { return jtj_.data(); }
  const double* gradient() const { return jtr_.data(); }

 private:
  StackEvaluator& stack_;
  FitWorkspace& ws_;
  int m_;
  std::vector<double> theta_, trial_theta_;
  std::vector<double> jtj_, jtr_, trial_jtj_, trial_jtr_;
  double cost_ = 0.0;
  double trial_cost_ = 0.0;
  bool holds_current_ = true;
};

// Whether the residual at theta is orthogonal to the tangent space of the
// stacked problem within nls's relative offset tolerance, from the normal
// equations: its component along the tangent space has the squared norm
// r'J (J'J)^-1 J'r, taken over the directions the model moves along.
bool stacked_at_minimum(int m, const double* jtj, const double* jtr,
                        double sum_sq, double target_sq) {
  std::vector<int> moving;
  for (int l = 0; l < m; ++l) {
    if (jtj[l + static_cast<std::size_t>(m) * l] > 0.0) moving.push_back(l);
  }
  double along = 0.0;
  const int q = static_cast<int>(moving.size());
  if (q > 0) {
    std::vector<double> a(elements(q) * elements(q)), x(elements(q));
    for (int i = 0; i < q; ++i) {
      x[i] = jtr[moving[i]];
      for (int j = 0; j < q; ++j) {
        a[i + elements(q) * j] =
            jtj[moving[i] + static_cast<std::size_t>(m) * moving[j]];
      }
    }
    if (!cholesky_solve(q, a.data(), x.data())) return false;
    for (int i = 0; i < q; ++i) along = along + jtr[moving[i]] * x[i];
  }
  const double across = sum_sq - along;
  const double floor = (kPerfectFit * kPerfectFit) * target_sq;
  const double rest = across > floor ? across : floor;
  return std::isfinite(along) &&
         along <= (kOffsetTolerance * kOffsetTolerance) * rest;
}

void clear_outputs(const GlobalCurves& c, const unsigned char* fitted,
                   const GlobalOutputs& out) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t p = elements(c.layout.p);
  for (int b = 0; b < c.curves; ++b) {
    if (fitted[b]) continue;
    const std::size_t at = static_cast<std::size_t>(b);
    if (out.coef != nullptr)
      std::fill(out.coef + p * at, out.coef + p * (at + 1), nan);
    if (out.cost != nullptr) out.cost[at] = nan;
    if (out.pole != nullptr) out.pole[at] = 0;
    if (out.clamped != nullptr) out.clamped[at] = 0;
    if (out.badly_scaled != nullptr) out.badly_scaled[at] = 0;
  }
}

}  // namespace

FitResult fit_global(const GlobalCurves& c, double* theta,
                     const FitControl& control, const GlobalOutputs& out,
                     const InterruptPoll* interrupt) {
  const int m = c.layout.m;
  if (c.fixing != nullptr && c.fixing->coef >= 0) {
    throw std::invalid_argument(
        "a global fit holds only shared parameters, not a coefficient");
  }
  // Flags false, to be set by any curve.
  FitResult result = not_fitted().best;
  std::vector<unsigned char> fitted(elements(c.curves));
  FitWorkspace ws;
  ws.meter.poll = interrupt;
  std::int64_t carrying = 0;
  std::int64_t fitted_count = 0;
  double target_sq = 0.0;
  for (int b = 0; b < c.curves; ++b) {
    fitted[b] = curve_fitted(c, b);
    if (!fitted[b]) continue;
    ++fitted_count;
    const Problem pb = curve_problem(c, b);
    for (int i = 0; i < pb.n; ++i) {
      if (pb.weight[i] != 0.0) ++carrying;
      target_sq = target_sq + pb.target[i] * pb.target[i];
    }
    ws.meter.add(elements(pb.n));
  }
  clear_outputs(c, fitted.data(), out);
  StackEvaluator stack(c, fitted.data(), ws, out);
  // Bounds make a problem of their own, with the bounded search; the
  // routine's search, and its bits, are left to the fits without.
  const bool bounded = has_bounds(c.fixing);
  if (bounded) move_into_box(box_of(*c.fixing), m, theta);
  {
    GlobalObjective objective(stack, ws, m, theta);
    SearchScratch scratch;
    const FitOutcome outcome =
        bounded ? bounded_search(objective, theta, box_of(*c.fixing), control,
                                 scratch)
                : run_search(objective, theta, control, scratch);
    // A search that ended on a rejected trial left that trial's values in
    // the outputs: theta's are evaluated again, with the normal equations
    // the minimum test below reads.
    objective.settle();
    stack.report(theta);
    const double sum_sq = objective.current_cost();
    result.outcome = outcome;
    result.cost = fitted_count == 0 ? 0.0 : sum_sq * 0.5;
    result.converged = search_converged(outcome.reason, result.cost);
    if (outcome.reason == StopReason::kDamping && std::isfinite(result.cost)) {
      // An entry held at its bound is no direction the fit may move in:
      // its row and column leave the test.
      const double* jtj = objective.normal();
      std::vector<double> normal;
      if (bounded) {
        normal.assign(jtj, jtj + elements(m) * elements(m));
        jtj = normal.data();
        const Box box = box_of(*c.fixing);
        for (int l = 0; l < m; ++l) {
          if (!held_at_bound(box, theta, objective.gradient(), l)) continue;
          for (int j = 0; j < m; ++j) {
            normal[l + elements(m) * j] = 0.0;
            normal[j + elements(m) * l] = 0.0;
          }
        }
      }
      result.converged =
          stacked_at_minimum(m, jtj, objective.gradient(), sum_sq, target_sq);
    }
    for (int b = 0; b < c.curves; ++b) {
      if (!fitted[b]) continue;
      if (out.pole != nullptr && out.pole[b]) result.pole = true;
      if (out.clamped != nullptr && out.clamped[b]) result.clamped = true;
      if (out.badly_scaled != nullptr && out.badly_scaled[b])
        result.badly_scaled = true;
    }
    result.too_few_points =
        static_cast<double>(carrying) <
        static_cast<double>(m) +
            static_cast<double>(c.layout.p) * static_cast<double>(fitted_count);
    if (result.too_few_points || result.badly_scaled) result.converged = false;
  }
  return result;
}

bool global_information(const GlobalCurves& c, const double* theta,
                        const double* coef, double* out,
                        const InterruptPoll* interrupt) {
  const int m = c.layout.m;
  const int k = c.layout.k;
  const int p = c.layout.p;
  const std::size_t params = elements(m);
  std::fill(out, out + params * params, 0.0);
  if (m == 0) return true;
  FitWorkspace ws;
  ws.meter.poll = interrupt;
  size_lapack_work(ws.lapack_work, m);
  const bool shared = design_shared(c);
  bool built = false;
  // Every component's derivative columns of the design, and the factors
  // of the active columns: on a shared design, made once, and once per
  // active set.
  std::vector<double> scratch, derivative, moved, qr, tau(elements(p) + 1);
  std::vector<ColumnRange> ranges(params);
  std::vector<std::size_t> offsets(params);
  std::vector<int> active, factored;
  bool have_q = false;
  for (int b = 0; b < c.curves; ++b) {
    if (!curve_fitted(c, b)) continue;
    const Problem pb = curve_problem(c, b);
    const std::size_t rows = elements(pb.n);
    if (!shared || !built) {
      build_design(pb, theta, ws);
      built = true;
      have_q = false;
      scratch.resize(rows * elements(k));
      derivative.clear();
      for (int l = 0; l < m; ++l) {
        ranges[l] = design_derivative(pb, l, ws, scratch.data());
        offsets[l] = derivative.size();
        derivative.insert(derivative.end(),
                          scratch.begin() + rows * ranges[l].begin,
                          scratch.begin() + rows * ranges[l].end);
        ws.meter.add(rows * elements(ranges[l].end - ranges[l].begin));
      }
    }
    const double* cb = coef + elements(p) * static_cast<std::size_t>(b);
    // A = d (D c) / d theta at fixed c: column l sums the moved design
    // columns times their coefficients.
    moved.assign(rows * params, 0.0);
    for (int l = 0; l < m; ++l) {
      double* a = moved.data() + rows * l;
      for (int j = ranges[l].begin; j < ranges[l].end; ++j) {
        if (!(cb[j] > 0.0)) continue;
        const double* d = derivative.data() + offsets[l] +
                          rows * elements(j - ranges[l].begin);
        for (std::size_t i = 0; i < rows; ++i) a[i] = a[i] + d[i] * cb[j];
      }
      ws.meter.add(rows * elements(ranges[l].end - ranges[l].begin));
    }
    // Project out the active design columns.
    active.clear();
    for (int j = 0; j < p; ++j) {
      if (cb[j] > 0.0) active.push_back(j);
    }
    const int r = static_cast<int>(active.size());
    if (r > pb.n) return false;
    if (r > 0 && !(have_q && active == factored)) {
      qr.resize(rows * elements(r));
      for (int q = 0; q < r; ++q) {
        const double* src = ws.design.data() + rows * active[q];
        std::copy(src, src + rows, qr.data() + rows * q);
      }
      if (!qr_factorize(pb.n, r, qr.data(), tau.data(), ws.lapack_work) ||
          !qr_form_q(pb.n, r, qr.data(), tau.data(), ws.lapack_work)) {
        return false;
      }
      ws.meter.add(4 * rows * elements(r) * elements(r));
      factored = active;
      have_q = shared;
    }
    for (int l = 0; l < m && r > 0; ++l) {
      double* a = moved.data() + rows * l;
      for (int q = 0; q < r; ++q) {
        const double* col = qr.data() + rows * q;
        double t = 0.0;
        for (std::size_t i = 0; i < rows; ++i) t = t + col[i] * a[i];
        for (std::size_t i = 0; i < rows; ++i) a[i] = a[i] - t * col[i];
      }
      ws.meter.add(4 * rows * elements(r));
    }
    for (int j = 0; j < m; ++j) {
      const double* aj = moved.data() + rows * j;
      for (int l = j; l < m; ++l) {
        const double* al = moved.data() + rows * l;
        double s = 0.0;
        for (std::size_t i = 0; i < rows; ++i) s = s + aj[i] * al[i];
        out[j + params * l] = out[j + params * l] + s;
      }
      ws.meter.add(rows * params);
    }
  }
  for (int j = 0; j < m; ++j) {
    for (int l = j + 1; l < m; ++l) out[l + params * j] = out[j + params * l];
  }
  return true;
}

double global_peak_bytes(double n, double m, double p, SearchKind search) {
  // One curve's evaluation, and the search's normal equations twice over.
  // The trust search adds the stack its triangle is made in (one curve's
  // Jacobian under the triangle so far, and its residual alongside: n + m
  // rows of m + 1) and its own m x m triangles and vectors of m.
  const double trust = search == SearchKind::kTrust
                           ? (n + m) * (m + 1.0) + 4.0 * m * m + 12.0 * m
                           : 0.0;
  return fit_peak_bytes(n, m, p) + 8.0 * (4.0 * m * m + 6.0 * m) +
         8.0 * n * (m + p) + 8.0 * trust;
}

}  // namespace talvo
