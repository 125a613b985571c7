# The tests' reference, reference.c: the embedding library's dm_eval one pair
# at a time, compiled here with R CMD SHLIB against the build in
# $DATEMODULES_BUILD (the package itself holds nothing for its tests).
reference_eval <- local({
  loaded <- NULL
  function(name, start, end, basis) {
    if (is.null(loaded)) {
      build <- Sys.getenv("DATEMODULES_BUILD")
      testthat::skip_if(build == "", "no build in $DATEMODULES_BUILD for the reference")
      work <- tempfile("reference")
      dir.create(work)
      file.copy(testthat::test_path("reference.c"), work)
      lib <- file.path(build, "lib")
      old <- Sys.getenv(c("PKG_CPPFLAGS", "PKG_LIBS"), unset = NA)
      Sys.setenv(PKG_CPPFLAGS = paste0("-I", file.path(build, "include")),
                 PKG_LIBS = paste0("-L", lib, " -ldatemodules -Wl,-rpath,", lib))
      on.exit(for (v in names(old))
        if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v])))
      log <- system2(file.path(R.home("bin"), "R"),
                     c("CMD", "SHLIB", "-o", file.path(work, "reference.so"),
                       file.path(work, "reference.c")), stdout = TRUE, stderr = TRUE)
      so <- file.path(work, "reference.so")
      if (!file.exists(so)) stop("the reference did not compile:\n", paste(log, collapse = "\n"))
      loaded <<- dyn.load(so)
    }
    .Call(getNativeSymbolInfo("reference_eval", loaded), name, start, end, basis)
  }
})
