# Runs the testthat suite against the installed package and ends with one
# line "N passed, N failed, N skipped"; exits non-zero on any failure.
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args)) args[1] else NULL
# The project's own runs include the tests that R CMD check --as-cran skips
# (child processes, signals).
Sys.setenv(NOT_CRAN = "true")
res <- testthat::test_dir("tests/testthat", package = "Talvo",
                          load_package = "installed", filter = filter,
                          reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
