/* The tests' reference: the embedding library's dm_eval, one pair at a time
   over date values, compiled by the tests beside the package (not in it). */
#include <R.h>
#include <Rinternals.h>
#include <string.h>

#include "datemodules.h"

SEXP reference_eval(SEXP name, SEXP start, SEXP end, SEXP basis)
{
    static dm_library *lib = NULL;
    const dm_function *f = NULL;
    if (lib == NULL && dm_open(NULL, &lib) != DM_OK)
        Rf_error("reference: %s", lib ? dm_errmsg(lib) : "out of memory");
    if (dm_function_find(lib, CHAR(STRING_ELT(name, 0)), &f) != DM_OK)
        Rf_error("reference: no function %s", CHAR(STRING_ELT(name, 0)));
    R_xlen_t n = XLENGTH(start);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    const char *b = Rf_isNull(basis) ? NULL : CHAR(STRING_ELT(basis, 0));
    for (R_xlen_t i = 0; i < n; i++) {
        int cause = DM_CAUSE_NONE;
        if (dm_eval(f, REAL(start)[i], REAL(end)[i], b, b ? strlen(b) : 0, &REAL(result)[i],
                    &cause) != DM_OK || cause != DM_CAUSE_NONE)
            REAL(result)[i] = NA_REAL;
    }
    UNPROTECT(1);
    return result;
}
