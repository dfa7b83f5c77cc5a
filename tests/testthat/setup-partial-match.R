# Names are read exactly everywhere: a call or a list read by a name that
# only partly matches (call$weight finding "weights") reads the wrong thing
# without a word.  R reports each partial match as a warning when asked;
# here every such warning is an error at the point of the match, so that no
# handler of a test (suppressWarnings(), a warning collector) can hide it.
#
# R signals the warnings it raises by calling .signalSimpleWarning() from
# the global environment, so a definition there sees each one before any
# handler does.
local({
  old <- options(warnPartialMatchDollar = TRUE, warnPartialMatchArgs = TRUE,
                 warnPartialMatchAttr = TRUE)
  signal <- function(msg, call) {
    if (grepl("^partial (argument )?match of", msg, ignore.case = TRUE)) {
      stop(simpleError(msg, call))
    }
    base::.signalSimpleWarning(msg, call)
  }
  assign(".signalSimpleWarning", signal, envir = globalenv())
  withr::defer({
    options(old)
    rm(".signalSimpleWarning", envir = globalenv())
  }, teardown_env())
})
