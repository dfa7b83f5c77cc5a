# A fit's result depends on its arguments alone: not on earlier calls of
# other sizes (whose freed buffers the next call's may reuse), not on the
# process.  Results are compared bit for bit (num.eq = FALSE tells -0 from
# 0 and one NaN payload from another).

same_bits <- function(a, b) identical(a, b, num.eq = FALSE)

# Problems that run many evaluations: searches with and without a shape
# factor and a constant column, and one whose active set stays empty.
det_x <- seq(0.03, 1.1, length.out = 40)
det_w <- 1 + 0.5 * sin(7 * det_x)
det_term <- function(l) det_x / (1 + det_x * (exp(l) - 1))
det_shape <- det_x / (1 + det_x * (1 / (1 + exp(-0.3)) - 1))
det_y <- det_w * ((1.2 * det_term(0.7) + 0.4 * det_term(-1.1)) *
                    det_shape^3 + 0.1) + 0.001 * cos(11 * det_x)
det_y2 <- det_w * (0.8 * det_term(-0.4) + 0.5 * det_term(1.3)) +
  0.002 * sin(5 * det_x)
det_problems <- list(
  shaped = list(det_x, det_w, det_y, c(0, 0.3, -0.6), 3L, TRUE,
                c(0, 0, 200, 200)),
  plain = list(det_x, det_w, det_y2, c(0.5, -0.5, 2), 0L, FALSE,
               c(1e-12, 1e-12, 100, 100)),
  inactive = list(det_x, det_w, -det_y, c(1, 2, 3), 0L, TRUE, c(0, 0, 100, 100))
)
det_fit <- function(p) do.call(wl2, unname(p))

test_that("repeated calls give the same bits, with other sizes in between", {
  first <- lapply(det_problems, det_fit)
  for (round in 1:3) {
    # Larger and smaller fits first, so that this round's buffers come from
    # storage they have written.
    n <- c(300, 5, 120)[round]
    xo <- seq(0.01, 2, length.out = n)
    wl2(xo, rep(1, n), sqrt(xo), c(0.3, -1, 0, 1, 2, 4), power = 2L,
        add_constant = TRUE)
    wl2(xo[1:3], rep(1, 3), xo[3:1], numeric(9))
    expect_error(wl2(xo, rep(1, n), xo, numeric(0), power = 1L))
    for (name in names(det_problems)) {
      expect_true(same_bits(det_fit(det_problems[[name]]), first[[name]]),
                  info = paste(name, "in round", round))
    }
  }
})

test_that("a fresh R process gives the same bits", {
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(det_problems, input)
  code <- sprintf(paste(
    "p <- readRDS('%s');",
    "f <- function(a) .Call('talvo_wl2_lm', a[[1]], a[[2]], a[[3]], a[[4]],",
    "a[[5]], a[[6]], a[[7]], PACKAGE = 'Talvo');",
    "invisible(loadNamespace('Talvo')); saveRDS(lapply(p, f), '%s')"),
    input, output)
  # Every library of this process: the package's imports may live beside
  # it rather than in the same library.
  libs <- paste(unique(c(dirname(find.package("Talvo")), .libPaths())),
                collapse = ":")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", "-e", shQuote(code)),
                    env = paste0("R_LIBS=", shQuote(libs)))
  expect_equal(status, 0)
  fresh <- readRDS(output)
  for (name in names(det_problems)) {
    expect_true(same_bits(fresh[[name]], det_fit(det_problems[[name]])),
                info = name)
  }
})
