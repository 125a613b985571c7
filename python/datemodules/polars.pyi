# The types of datemodules.polars: each function of the modules, and its
# cause, as a Polars expression.
from typing import Any, Union

import polars as pl

# An expression, a column name, or a literal value.
Dates = Union[pl.Expr, str, Any]
# One basis text for every row, or an expression of them.
Basis = Union[pl.Expr, str, None]

def yrdif(start: Dates, end: Dates, basis: Basis = None) -> pl.Expr: ...
def yrdif_cause(start: Dates, end: Dates, basis: Basis = None) -> pl.Expr: ...
def datdif(start: Dates, end: Dates, basis: Basis = None) -> pl.Expr: ...
def datdif_cause(start: Dates, end: Dates, basis: Basis = None) -> pl.Expr: ...
