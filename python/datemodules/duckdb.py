"""DuckDB: yrdif, datdif, their causes and explanations in DuckDB SQL.

The package carries a DuckDB extension built on DuckDB's stable C interface,
which loads into DuckDB 1.2 and later on the platform linux_amd64 (DuckDB's own
Python wheels from 1.3 on). It is not signed by DuckDB, so the database must be
opened to allow unsigned extensions:

    import duckdb, datemodules.duckdb
    con = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    datemodules.duckdb.load(con)
    con.sql("SELECT yrdif(DATE '2000-02-29', DATE '2010-02-28', 'ACT/ACT')")

A connection opened without that setting refuses the extension with DuckDB's
own error.
"""
import os

from ._location import DUCKDB_EXTENSION

__all__ = ["extension_path", "load"]


def extension_path() -> str:
    """The file datemodules.duckdb_extension that comes with the package."""
    if not DUCKDB_EXTENSION:
        raise FileNotFoundError("datemodules: this installation was built without its DuckDB "
                                "extension")
    path = os.path.join(os.path.dirname(os.path.realpath(__file__)), DUCKDB_EXTENSION)
    if not os.path.isfile(path):
        raise FileNotFoundError(f"datemodules: the DuckDB extension {path!r} is missing")
    return os.path.realpath(path)


def load(connection) -> None:
    """Loads the extension into a DuckDB connection (its database, for all of
    its connections)."""
    path = extension_path()
    connection.execute("LOAD '" + path.replace("'", "''") + "'")
