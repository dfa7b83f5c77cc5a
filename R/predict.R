# Predictions of a fit, on its own grid or on new points, with standard
# errors and intervals by the delta method.

# The argument names are those of predict.lm(), hence the dots in them.
predict.wl2_fit <- function(object, newdata,
                            se.fit = FALSE, # nolint: object_name_linter.
                            interval = c("none", "confidence", "prediction"),
                            level = 0.95, type = c("response", "terms"),
                            grid, weight, weights, ...) {
  reject_dots("predict", ...)
  type <- match.arg(type)
  interval <- match.arg(interval)
  check_flag(se.fit, "se.fit")
  check_level(level)
  at <- prediction_points(object, newdata, grid, weight)
  weights <- if (!missing(weights)) weights
  newdata <- if (!missing(newdata)) newdata
  # New points with a missing grid or weight are predicted as NA, as lm()
  # and nls() predict them; the others are predicted without them.
  gone <- at$missing
  if (any(gone)) {
    keep <- !gone
    if (inherits(weights, "formula") && !is.null(newdata)) {
      weights <- eval(weights[[2L]], as.list(newdata),
                      environment(weights))
    }
    if (length(weights) == length(gone)) weights <- weights[keep]
    if (is.data.frame(newdata)) newdata <- newdata[keep, , drop = FALSE]
    at$grid <- at$grid[keep]
    at$weight <- at$weight[keep]
    out <- predict_points(object, at, newdata, weights, se.fit, interval,
                          level, type)
    return(pad_missing(out, gone))
  }
  predict_points(object, at, newdata, weights, se.fit, interval, level, type)
}

# Rows of NA where the new points had a missing value.
pad_missing <- function(out, gone) {
  pad <- function(v) {
    if (is.matrix(v)) {
      full <- matrix(NA_real_, length(gone), ncol(v),
                     dimnames = list(NULL, colnames(v)))
      full[!gone, ] <- v
    } else {
      full <- rep(NA_real_, length(gone))
      full[!gone] <- v
    }
    full
  }
  if (is.list(out)) {
    out$fit <- pad(out$fit)
    out$se.fit <- pad(out$se.fit)
    return(out)
  }
  pad(out)
}

predict_points <- function(object, at, newdata, weights, se_fit, interval,
                           level, type) {
  if (type == "terms") {
    if (se_fit || interval != "none") {
      fail("'se.fit' and 'interval' are for type = \"response\"")
    }
    out <- fit_model_values(object, at$grid, at$weight)$terms
    out <- out[, coef_index(object), drop = FALSE]
    colnames(out) <- spec_coef_names(object$spec)
    return(on_points(object, at, out))
  }
  if (!se_fit && interval == "none") {
    if (at$same) return(on_points(object, at, object$fitted.values))
    return(fit_model_values(object, at$grid, at$weight)$fitted)
  }
  new_weights <- if (interval == "prediction") {
    prediction_weights(object, at, newdata, weights)
  }
  bands <- prediction_bands(object, at, interval, level, new_weights)
  bands$fit <- on_points(object, at, bands$fit)
  bands$se.fit <- on_points(object, at, bands$se.fit)
  if (!se_fit) return(bands$fit)
  bands
}

# Where to predict: newdata, or the grid and weight vectors, or else the
# fit's own points ("own"; "same" tells to reuse its fitted values).
prediction_points <- function(object, newdata, grid, weight) {
  at <- if (!missing(newdata)) {
    if (!missing(grid) || !missing(weight)) {
      fail("give either 'newdata' or 'grid' (and 'weight'), not both")
    }
    points_from_data(object, newdata)
  } else if (!missing(grid)) {
    points_from_vectors(grid, if (!missing(weight)) weight, object = object)
  } else {
    if (!missing(weight)) fail("'weight' is given without 'grid'")
    list(grid = object$grid, weight = object$weight, own = TRUE)
  }
  at$own <- isTRUE(at$own)
  if (is.null(at$missing)) at$missing <- logical(length(at$grid))
  at$same <- identical(at$grid, object$grid) &&
    identical(at$weight, object$weight)
  at
}

# Values at the fit's own points, with the rows na.exclude set aside as NA,
# as predict.lm() gives them; values at new points as they are.
on_points <- function(object, at, values) {
  if (at$own) stats::napredict(object$na.action, values) else values
}

# The statistical weights of the points predicted, for prediction
# intervals (the variance of a new observation is sigma^2 / weights), as
# predict.lm() takes them: given as numbers or as a one-sided formula of
# newdata's columns; else the fit's own at its own points; else, at new
# points, the fit's weights evaluated in newdata when it holds their
# variables.  A weighted fit predicting new points without their weights
# assumes weight 1 there, and says so.
prediction_weights <- function(object, at, newdata, weights) {
  n <- length(at$grid)
  if (inherits(weights, "formula")) {
    if (length(weights) != 2L) {
      fail("'weights' as a formula must be one-sided: ~ 1 / sd^2")
    }
    if (is.null(newdata)) {
      fail("'weights' as a formula is evaluated in 'newdata'; without ",
           "newdata give numbers")
    }
    weights <- eval(weights[[2L]], as.list(newdata), environment(weights))
  }
  if (!is.null(weights)) {
    check_new_weights(weights, n)
    return(weights)
  }
  if (at$own) return(object$weights)
  if (all(object$weights == 1)) return(1)
  name <- data_name(object, "weights")
  if (!is.null(newdata)) {
    found <- newdata_column(object, newdata, name)
    if (!is.null(found)) {
      check_new_weights(found, n)
      return(found)
    }
  }
  warning("the fit is weighted, but the new points have no weights: the ",
          "prediction intervals assume weight 1 for them; give 'weights' ",
          "(numbers, or a formula of newdata's columns)",
          if (!is.null(object$formula) && !is.na(name))
            paste0(", or newdata with the variables of ", name),
          call. = FALSE)
  1
}

# Standard errors by the delta method: the gradient of a prediction with
# respect to the estimated parameters, through their covariance; a
# coefficient held at zero is fixed and contributes no variance.  The
# result is predict.lm()'s list, with the interval matrix as "fit" when an
# interval is asked for.
prediction_bands <- function(object, at, interval, level, weights) {
  mg <- model_gradient(object, at$grid, at$weight)
  fit <- if (at$same) object$fitted.values else mg$fitted
  free <- free_params(object)
  g <- mg$gradient[, free, drop = FALSE]
  v <- vcov(object)[free, free, drop = FALSE]
  se <- sqrt(rowSums((g %*% v) * g))
  df <- df.residual(object)
  scale <- sigma(object)
  if (interval != "none") {
    spread <- if (interval == "confidence") se else
      sqrt(se^2 + scale^2 / weights)
    half <- stats::qt((1 + level) / 2, df) * spread
    fit <- cbind(fit = fit, lwr = fit - half, upr = fit + half)
  }
  list(fit = fit, se.fit = se, df = df, residual.scale = scale)
}

# New points from a data frame: the grid as the fit names it (the
# formula's right side, or "grid" for a fit from vectors), and the model's
# weight (a formula fit given none has weight 1), which may be left out
# only when the fit's weight is all 1.  Both are evaluated in newdata
# alone: a variable missing there is an error, not a silent look-up of one
# that happens to exist elsewhere.
points_from_data <- function(object, newdata) {
  if (!is.list(newdata)) {
    fail("'newdata' must be a data frame")
  }
  grid_name <- data_name(object, "grid")
  weight_name <- data_name(object, "weight")
  grid <- newdata_column(object, newdata, grid_name)
  if (is.null(grid)) {
    fail("'newdata' has no column '", grid_name, "' (the grid)")
  }
  weight <- newdata_column(object, newdata, weight_name)
  if (is.null(weight) && any(object$weight != 1)) {
    fail("'newdata' has no column '", weight_name, "': the fit's model ",
         "weight is not all 1, so new points need theirs")
  }
  points_from_vectors(grid, weight, grid_name, weight_name, object)
}

# The name (or expression) of the target, grid, model weight or statistical
# weights in the data: a formula fit's own words, NA for a weight it was
# not given; for a fit from vectors, the argument's name.
data_name <- function(object, what) {
  if (is.null(object$formula)) return(what)
  name <- object$data_names[what]
  if (length(name) == 1L) name[[1L]] else NA_character_
}

# A column of newdata, or an expression of its columns for a fit from a
# formula (y ~ log(x), weight = 1 / s); NULL when newdata lacks a variable
# or the fit has no such variable.
newdata_column <- function(object, newdata, name) {
  if (is.na(name)) return(NULL)
  expr <- if (is.null(object$formula)) as.name(name) else str2lang(name)
  if (!all(all.vars(expr) %in% names(newdata))) return(NULL)
  env <- if (is.null(object$formula)) baseenv() else
    environment(object$formula)
  eval(expr, as.list(newdata), env)
}

# New points as vectors.  A missing value (NA or NaN) in either marks its
# point "missing", predicted as NA; an infinite one is an error, as there
# is no model there.
points_from_vectors <- function(grid, weight, grid_name = "grid",
                                weight_name = "weight", object) {
  # The model and its derivatives at every point (for standard errors),
  # the gradient's products and the R copies of grid and weight: refused
  # on their lengths before a value is read.
  n <- as.double(length(grid))
  m <- length(object$theta)
  p <- length(object$c)
  check_size_first(
    .Call(talvo_wl2_memory, "derivatives", n, as.double(m), as.double(p)) +
      8 * n * (3 * (m + p) + 12),
    sprintf("predicting at %.0f points", n))
  if (!is.numeric(grid)) fail("'", grid_name, "' must be a numeric vector")
  if (is.null(weight)) weight <- rep(1, length(grid))
  if (!is.numeric(weight)) {
    fail("'", weight_name, "' must be a numeric vector")
  }
  if (length(weight) != length(grid)) {
    fail("'", weight_name, "' has ", length(weight), " values but '",
         grid_name, "' has ", length(grid), "; they must have the same ",
         "length")
  }
  missing <- is.na(grid) | is.na(weight)
  check_no_infinite(grid, grid_name)
  check_no_infinite(weight, weight_name)
  list(grid = as.double(grid), weight = as.double(weight), missing = missing)
}

# Statistical weights of new points for prediction intervals: the
# variance of a new observation is sigma^2 / weights.
check_new_weights <- function(weights, n) {
  if (!is.numeric(weights) || !(length(weights) %in% c(1L, n)) ||
      any(!is.finite(weights)) || any(weights <= 0)) {
    fail("'weights' must be positive finite numbers, one or one per new ",
         "point (", n, ")")
  }
}
