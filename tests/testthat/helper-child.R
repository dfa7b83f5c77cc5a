# Child R processes, for what a test cannot do to its own session: send it
# a signal, or cap its address space.  Base R and the tools package only,
# without testthat, so that a bench script can source() this file as well.

# The first lines of a child's script: this session's libraries, then
# Talvo, so that the child loads the build under test.
child_setup <- function() {
  c(paste0(".libPaths(c(", paste0(deparse(.libPaths()), collapse = ""), "))"),
    "library(Talvo)")
}

# Runs the lines of `code` in a fresh Rscript to the end, under
# `ulimit -v ulimit_kb` when that is given, and returns what it wrote to
# its standard output and error.
run_child <- function(code, ulimit_kb = NULL) {
  script <- tempfile(fileext = ".R")
  shell <- tempfile(fileext = ".sh")
  writeLines(code, script)
  limit <- if (!is.null(ulimit_kb)) {
    paste("ulimit -v", format(ulimit_kb, scientific = FALSE))
  }
  writeLines(c(limit,
               paste(shQuote(file.path(R.home("bin"), "Rscript")),
                     shQuote(script), "2>&1")), shell)
  on.exit(unlink(c(script, shell)))
  suppressWarnings(system2("sh", shell, stdout = TRUE))
}

# Starts Rscript on `script` with `args` in the background, its standard
# output and error going to the file `output`, and returns its process id
# at once.
start_child <- function(script, args = character(0), output = "/dev/null") {
  cmd <- paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
               paste(shQuote(args), collapse = " "), ">", shQuote(output),
               "2>&1 & echo $!")
  as.integer(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
}

# Calls done() every `every` seconds until it returns TRUE or `seconds`
# have passed; says whether it returned TRUE.
wait_until <- function(done, seconds, every = 0.1) {
  end <- Sys.time() + seconds
  repeat {
    if (done()) return(TRUE)
    if (Sys.time() >= end) return(FALSE)
    Sys.sleep(every)
  }
}

# TRUE once the file a child writes has a line matching `pattern`.
output_has <- function(path, pattern) {
  file.exists(path) && any(grepl(pattern, readLines(path)))
}

# Lets a child that has said it is ready work `delay` seconds more, so that
# the signal lands inside its work rather than before it, then sends it
# SIGINT; returns the time the signal went.
interrupt_after <- function(pid, delay) {
  Sys.sleep(delay)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  sent
}
