"""Spark: yrdif, datdif and their causes as Spark Columns and SQL functions.

    import datemodules.spark as dms
    frame.select(dms.yrdif("born", "until"), dms.datdif("s", "e", "ACT/ACT"))
    dms.register(spark)   # SELECT yrdif(s, e, 'ACT/ACT') FROM t

Start and end are column names or Columns (or date literals) of DateType,
TimestampType (its civil date in the session's time zone, as to_date gives
it), TimestampNTZType, StringType (dates as every face reads them) or numeric
date values; the basis a text, a column or None (left out: AGE for yrdif). A
null in gives null out, and so does a missing result, whose cause the _cause
functions give. yrdif is a DoubleType, datdif an IntegerType.

Each function is one of Spark's Arrow UDFs (arrow_udf, from Spark 4.1) over
this package: Spark hands each batch of rows to the workers' Python as Arrow
arrays, which the library reads where they lie. The workers' Python needs
this package (pip install it into their environment, or send it with the job
with spark.archives); a worker without it fails with an error that says so.
"""
from __future__ import annotations

import datetime as _datetime
from typing import TYPE_CHECKING, Union

if TYPE_CHECKING:
    from pyspark.sql import Column, SparkSession

    DateArgument = Union[Column, str, _datetime.date, int, float]
    BasisArgument = Union[Column, str, None]

__all__ = ["yrdif", "datdif", "yrdif_cause", "datdif_cause", "register"]

_FORMS = {  # Spark's name: (function, what it gives, Spark's type of it)
    "yrdif": ("YRDIF", "result", "double"),
    "datdif": ("DATDIF", "result", "int"),
    "yrdif_cause": ("YRDIF", "cause", "string"),
    "datdif_cause": ("DATDIF", "cause", "string"),
}
_udfs = {}


def _evaluator(name, function, gives):
    """What the workers run on each batch: self-contained, so that Spark sends
    it by value and a worker needs nothing of it but this package."""

    def evaluate(start, end, *basis):
        import sys
        try:
            import datemodules
            import pyarrow.compute as pc
        except ImportError as e:
            raise ImportError(f"datemodules.spark: {name}: the Python of this Spark worker "
                              f"({sys.executable}) cannot import {e.name or 'datemodules'}: install "
                              "the datemodules package into the workers' environment, or send it "
                              "with the job (spark.archives)") from e
        if len(basis) > 1:
            raise TypeError(f"{name}: takes 2 or 3 arguments, not {2 + len(basis)}")
        if not basis:
            basis = None  # left out
        else:
            basis = basis[0]
            # A basis that is the same text on every row (a literal) is passed once.
            if len(basis) and basis.null_count == 0 and pc.all(pc.equal(basis, basis[0])).as_py():
                basis = basis[0].as_py()
        call = getattr(datemodules, function.lower() + ("_cause" if gives == "cause" else ""))
        out = call(start, end, basis)
        return out.cast("int32") if name == "datdif" else out

    evaluate.__name__ = evaluate.__qualname__ = name
    return evaluate


def _udf(name):
    if name not in _udfs:
        import pyspark
        from pyspark.sql import functions as F
        if not hasattr(F, "arrow_udf"):
            raise ImportError(f"datemodules.spark needs PySpark 4.1 or later (Arrow UDFs); this is "
                              f"PySpark {pyspark.__version__}")
        function, gives, kind = _FORMS[name]
        _udfs[name] = F.arrow_udf(_evaluator(name, function, gives), kind)
    return _udfs[name]


def _date(value):
    from pyspark.sql import Column, functions as F
    if isinstance(value, Column):
        return value
    if isinstance(value, str):
        return F.col(value)
    if isinstance(value, (_datetime.date, int, float)):
        return F.lit(value)
    raise TypeError(f"a date is a column name, a Column or a date, not {type(value).__name__}")


def _call(name, start, end, basis):
    from pyspark.sql import Column, functions as F
    args = [_date(start), _date(end)]
    if basis is not None:
        if not isinstance(basis, (str, Column)):
            raise TypeError(f"{name}: the basis is a text or a Column, not {type(basis).__name__}")
        args.append(F.lit(basis) if isinstance(basis, str) else basis)
    elif name.startswith("datdif"):
        raise TypeError(f"{name}: the basis is needed (30/360, ACT/ACT, ACT/360 or ACT/365)")
    return _udf(name)(*args)


def yrdif(start: DateArgument, end: DateArgument, basis: BasisArgument = None) -> Column:
    """The difference of two dates in years, a DoubleType Column (AGE when the
    basis is left out)."""
    return _call("yrdif", start, end, basis)


def datdif(start: DateArgument, end: DateArgument, basis: BasisArgument) -> Column:
    """The difference of two dates in days, an IntegerType Column."""
    return _call("datdif", start, end, basis)


def yrdif_cause(start: DateArgument, end: DateArgument, basis: BasisArgument = None) -> Column:
    """Why yrdif's result is null, or null when it is not."""
    return _call("yrdif_cause", start, end, basis)


def datdif_cause(start: DateArgument, end: DateArgument, basis: BasisArgument) -> Column:
    """Why datdif's result is null, or null when it is not."""
    return _call("datdif_cause", start, end, basis)


def register(spark: SparkSession) -> None:
    """Registers yrdif, datdif, yrdif_cause and datdif_cause as SQL functions of
    a SparkSession (yrdif with 2 or 3 arguments)."""
    for name in _FORMS:
        spark.udf.register(name, _udf(name))
