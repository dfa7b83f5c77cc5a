library(testthat)
library(Talvo)

test_check("Talvo")
