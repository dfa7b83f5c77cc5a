# Sets the future plan future::plan(...) until the calling function (or
# test) ends, with progress signalled and workers (new R processes) finding
# Talvo through R_LIBS; then the plan, the options and R_LIBS it found come
# back.
local_plan <- function(..., env = parent.frame()) {
  old_libs <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_opts <- options(progressr.enable = TRUE)
  old_plan <- future::plan(...)
  withr::defer({
    future::plan(old_plan)
    options(old_opts)
    Sys.setenv(R_LIBS = old_libs)
  }, envir = env)
}
