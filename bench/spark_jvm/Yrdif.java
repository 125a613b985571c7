// The JVM route measured beside the Arrow UDFs of datemodules.spark (bench/spark): a
// Spark Java UDF that calls the C interface through JNI, one row at a time, as
// Spark calls Java UDFs. Built and loaded by bench/spark only.
package org.datemodules.bench;

import java.time.LocalDate;
import org.apache.spark.sql.api.java.UDF3;

public class Yrdif implements UDF3<LocalDate, LocalDate, String, Double> {
  static {
    System.load(System.getenv("DATEMODULES_JNI"));
  }

  // Days since 1970-01-01 of each date; NaN for a missing result.
  private static native double yrdif(long start, long end, String basis);

  @Override
  public Double call(LocalDate start, LocalDate end, String basis) {
    if (start == null || end == null || basis == null) return null;
    double result = yrdif(start.toEpochDay(), end.toEpochDay(), basis);
    return Double.isNaN(result) ? null : result;
  }
}
