# Starting values from the data: a fit given the number of terms k and no
# theta0 starts from the peaks of the curve's rate spectrum (spectrum.R),
# merged into k log-rates, and from a few copies of them moved along the
# dictionary.  The spectrum is fitted on the data as the fit sees them
# (statistical weights folded in), with the fit's family, power and
# constant.

# The starts of one curve, a matrix with one start per row and theta's
# names, carrying where they came from.  Every entry point without theta0
# (wl2_lm, wl2_lm_many, wl2_select, and any later one) calls this.
# The starts are those of a fit of `spec` (its family, number of terms,
# power and constant).
data_starts <- function(grid, weight, target, spec, distinct = TRUE) {
  sp <- spectrum_run(as.double(grid), as.double(weight),
                     matrix(as.double(target)), spec, 0, spectrum_size)
  spectrum_start_rows(sp, 1L, spec, distinct)
}

# The dictionary of the spectrum behind the starts: 100 terms tell the
# rates of a curve of a few dozen points apart at about a tenth of the
# spacing a fit can resolve, and cost a fraction of a fit's time.
spectrum_size <- 100L

# The starts of curve `curve` of a spectrum: the k heaviest peaks (split
# when too few), then the peaks merged into k by nearest neighbours, the
# latter also moved a few dictionary steps apart and together; the shape
# logit is the spectrum's, and for the moved copies one either side of it.
spectrum_start_rows <- function(sp, curve, spec, distinct = TRUE) {
  k <- spec$k
  size <- length(sp$lograte)
  peaks <- spectrum_peaks(sp$amplitude[, curve], sp$norms)
  merged <- merge_peaks(peaks, k, size)
  heaviest <- heaviest_peaks(peaks, k, size)
  apart <- 4 * (seq_len(k) - (k + 1) / 2)
  positions <- rbind(heaviest, merged, merged + apart + 2,
                     merged - apart - 2, merged + 6, merged - 6)
  # Each row's positions ascend, and so do its log-rates.
  rates <- matrix(position_lograte(sp$lograte, positions), ncol = k)
  rates <- matrix(rates[order(row(rates), rates)], ncol = k, byrow = TRUE)
  if (has_shape(spec$power)) {
    logit <- sp$logit_shape + c(0, 0, 1, -1, 1, -1)
    rates <- cbind(logit, rates)
  }
  if (distinct) rates <- unique(rates)
  dimnames(rates) <- list(NULL, spec_theta_names(spec))
  attr(rates, "source") <- "spectrum"
  rates
}

# The starts of many curves on one grid, as wl2_lm_many() takes them per
# curve: an array curves x m x starts.  One spectrum call serves every
# curve when the weight is shared; with statistical weights each curve's
# data differ, and each gets its own.
data_starts_many <- function(grid, weight, targets, spec, weights = NULL) {
  grid <- as.double(grid)
  weight <- as.double(weight)
  spectra <- if (is.null(weights)) {
    list(spectrum_run(grid, weight, targets, spec, 0, spectrum_size))
  } else {
    lapply(seq_len(ncol(targets)), function(i) {
      rows <- fit_rows(grid, weight, targets[, i],
                       if (is.matrix(weights)) weights[, i] else weights)
      spectrum_run(grid, rows$weight, matrix(rows$target), spec, 0,
                   spectrum_size)
    })
  }
  curve_rows <- function(i) {
    if (is.null(weights)) {
      spectrum_start_rows(spectra[[1L]], i, spec, distinct = FALSE)
    } else {
      spectrum_start_rows(spectra[[i]], 1L, spec, distinct = FALSE)
    }
  }
  per_curve_array(lapply(seq_len(ncol(targets)), curve_rows))
}

# Starts of curves fitted each on its own points (long data), one matrix
# per curve, as the array of data_starts_many().
per_curve_array <- function(rows) {
  first <- rows[[1L]]
  out <- array(0, c(length(rows), ncol(first), nrow(first)))
  for (i in seq_along(rows)) out[i, , ] <- t(rows[[i]])
  attr(out, "source") <- "spectrum"
  out
}
