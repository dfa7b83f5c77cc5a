# Refreshes the README example: runs tools/demo.R, keeps its plot as
# tools/figures/wl2-fit.png, and puts its code and printed output between
# the <!-- demo-code --> and <!-- demo-output --> markers of README.md.
# Run from the repository root with Talvo installed, for example
#   bash tools/install.sh && R_LIBS=$PWD/.lib Rscript tools/make-figure.R
png_file <- file.path("tools", "figures", "wl2-fit.png")
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)

rscript <- file.path(R.home("bin"), "Rscript")
out <- system2(rscript, c("tools/demo.R", png_file), stdout = TRUE)
status <- attr(out, "status")
if (!is.null(status) && status != 0) stop("tools/demo.R failed")
out <- out[!grepl("^plot written to", out)]
while (length(out) && out[1] == "") out <- out[-1]

demo <- readLines("tools/demo.R")
from <- grep("^# --- example ---$", demo)
to <- grep("^# --- end ---$", demo)
code <- c(sprintf('png_file <- "%s"', basename(png_file)),
          demo[(from + 1):(to - 1)])
while (code[2] == "") code <- code[-2]

replace_block <- function(text, tag, body) {
  open <- grep(sprintf("^<!-- %s -->$", tag), text)
  close <- grep(sprintf("^<!-- /%s -->$", tag), text)
  if (length(open) != 1 || length(close) != 1 || close < open) {
    stop("README.md needs one <!-- ", tag, " --> ... <!-- /", tag,
         " --> pair")
  }
  c(text[seq_len(open)], body, text[close:length(text)])
}
readme <- readLines("README.md")
readme <- replace_block(readme, "demo-code", c("```r", code, "```"))
readme <- replace_block(readme, "demo-output", c("```", out, "```"))
writeLines(readme, "README.md")
cat("updated README.md and", png_file, "\n")
