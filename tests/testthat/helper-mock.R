# Replaces the function `name` of Talvo's namespace by `value` until the
# calling test ends, for faults a test cannot cause otherwise (a future
# that fails, a plan that cannot restart).  Forked workers inherit the
# replacement; new R processes do not.
local_replacement <- function(name, value, env = parent.frame()) {
  ns <- asNamespace("Talvo")
  old <- get(name, envir = ns)
  unlockBinding(name, ns)
  assign(name, value, envir = ns)
  withr::defer({
    unlockBinding(name, ns)
    assign(name, old, envir = ns)
    lockBinding(name, ns)
  }, envir = env)
}
