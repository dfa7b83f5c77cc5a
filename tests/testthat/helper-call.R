# The raw routine, with the control vector spelled out.
wl2 <- function(grid, weight, target, theta0, power = 0L, add_constant = FALSE,
                control = c(1e-10, 1e-10, 100, 100)) {
  .Call("talvo_wl2_lm", grid, weight, target, theta0, power, add_constant,
        control, PACKAGE = "Talvo")
}
