# Lints the package with the settings in .lintr and exits non-zero on any
# lint, so the test command fails on it.  Run it with the package installed
# (R_LIBS): the usage linter looks functions up in the package's namespace.
#
# Tests are linted with the same linters except the usage linter, which
# cannot see testthat's helper files or the columns that formulas name,
# and so reports only false alarms there.  The raw-routine fuzzer in
# tests/fuzz is a script run by tools/test.sh, not part of the package's
# tests, and is left out like the scripts in tools/ and bench/.
settings <- read.dcf(".lintr", fields = "linters")
linters <- eval(str2lang(settings[1L, "linters"]), asNamespace("lintr"))
linters$object_usage_linter <- NULL
lints <- structure(
  c(lintr::lint_package(".", exclusions = list("tests")),
    lintr::lint_dir("tests", linters = linters, parse_settings = FALSE,
                    relative_path = FALSE, exclusions = list("fuzz"))),
  class = "lints")
if (length(lints) > 0L) {
  print(lints)
  cat(sprintf("lintr: %d lints\n", length(lints)))
  quit(status = 1L)
}
cat("lintr: no lints\n")
