# Predictions of a fit, on its own grid or on new points.

predict.wl2_fit <- function(object, grid, weight, type = c("response", "terms"),
                            ...) {
  type <- match.arg(type)
  if (missing(grid)) {
    if (!missing(weight)) fail("'weight' is given without 'grid'")
    grid <- object$grid
    weight <- object$weight
  } else {
    if (!is.numeric(grid)) fail("'grid' must be a numeric vector")
    if (missing(weight)) weight <- rep(1, length(grid))
    check_data(weight, "weight", length(grid))
    grid <- as.double(grid)
    weight <- as.double(weight)
  }
  if (type == "terms") {
    wl2_terms(grid, weight, object$theta, object$c, object$power,
              object$add_constant)
  } else {
    wl2_evaluate(grid, weight, object$theta, object$c, object$power,
                 object$add_constant)
  }
}
