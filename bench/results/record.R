# Puts what a benchmark prints into bench/results/RESULTS.md, so that the
# figures there are the script's own output and none is copied by hand.
# A script sources this file from the repository root, calls
# start_recording() before it prints its figures and record_results() at
# its end:
#
#   source("bench/results/record.R")
#   start_recording()
#   ... cat() and print() the figures ...
#   record_results("bench/fits/boot.R")
#
# Everything printed in between still goes to the console, and replaces
# the block between the script's two markers in RESULTS.md:
#   <!-- begin: printed by bench/fits/boot.R -->
#   <!-- end: printed by bench/fits/boot.R -->
# headed by the command, its arguments and when and where it ran. The text
# around the markers (what the figures mean) is written by hand. Without
# the markers the block goes at the end under a heading of its own, with
# a warning, and nothing else in the file changes.

results_file <- file.path("bench", "results", "RESULTS.md")

start_recording <- function() {
  out <- tempfile(fileext = ".txt")
  sink(out, split = TRUE)
  options(talvo.bench_recording = out)
  invisible(out)
}

# When and where the run was: the date, R, the cores and the load average
# at the end, which the figures of a shared machine need beside them.
run_stamp <- function(script) {
  args <- commandArgs(trailingOnly = TRUE)
  env <- Sys.getenv()
  env <- env[startsWith(names(env), "BENCH_")]
  settings <- paste(c(sprintf("%s=%s", names(env), env),
                      "Rscript", script, args), collapse = " ")
  load <- if (file.exists("/proc/loadavg")) {
    paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
          collapse = " ")
  } else {
    "unknown"
  }
  sprintf("%s: run on %s UTC, %s, %d cores, load average %s at the end",
          settings, format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"),
          R.version.string, parallel::detectCores(), load)
}

# The block of `doc` between the script's markers replaced by `body`, or
# `body` in a section of its own at the end when the markers are missing.
replace_block <- function(doc, script, body) {
  begin <- sprintf("<!-- begin: printed by %s -->", script)
  end <- sprintf("<!-- end: printed by %s -->", script)
  at <- match(c(begin, end), doc)
  if (anyNA(at) || at[2] < at[1]) {
    warning("no markers of ", script, " in ", results_file,
            ": its figures go in a new section at the end", call. = FALSE)
    return(c(doc, "", paste0("## ", script), "", begin, body, end))
  }
  c(doc[seq_len(at[1])], body, doc[at[2]:length(doc)])
}

record_results <- function(script) {
  out <- getOption("talvo.bench_recording")
  if (is.null(out)) stop("start_recording() was not called")
  sink()
  options(talvo.bench_recording = NULL)
  printed <- readLines(out)
  while (length(printed) && printed[1] == "") printed <- printed[-1]
  body <- c("```", run_stamp(script), "", printed, "```")
  doc <- if (file.exists(results_file)) readLines(results_file) else character()
  writeLines(replace_block(doc, script, body), results_file)
  cat("figures written to", results_file, "\n")
}
