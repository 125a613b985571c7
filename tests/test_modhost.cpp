// modhost end to end: call, batch, inspect and their failures, as a person
// or a script would run them, with faults injected from the shell.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/explain.h"

namespace {

// What one run of a script gives: its exit status, or -1 when it did not exit normally (for
// example, killed by a signal), and everything it wrote to standard output and standard error,
// byte for byte.
struct Outcome {
  int status;
  std::string out, err;
};

// Reads the whole file in binary mode, so NUL, CR and invalid UTF-8 bytes reach the comparisons
// unchanged. A file that cannot be opened gives an empty string rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder of this process's own: ctest runs the cases of this
// program side by side, each a process, and other runs may share the machine.
const std::string& scratch() {
  // Built once per process, on the first call. mkdtemp replaces the six X's in place with a unique
  // name and creates the folder, so later calls return the same path. If it fails, the process
  // aborts, since every script and temp file needs the folder.
  static const std::string dir = [] {
    std::string pattern = ::testing::TempDir() + "/modhost-tests-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  // Registered on the first call, after dir exists. The handler calls scratch() again, which only
  // returns the built path, and removes the folder with everything the cases left in it. The bool
  // makes the registration happen once per process.
  static const bool removed_at_exit =
      std::atexit([] { std::system(("rm -rf '" + scratch() + "'").c_str()); }) == 0;
  (void)removed_at_exit;
  return dir;
}

// Every name lives in the one scratch folder. Two uses of the same name overwrite each other, so
// within one process a name holds only the latest case's data.
std::string temp(const std::string& name) { return scratch() + "/" + name; }

// The temporary stream is closed, and its bytes flushed, at the end of the statement. The file is
// therefore complete before any script reads it.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a bash script in which $M is modhost and $T a scratch folder, with the
// given standard input; the status is the script's.
Outcome script(const std::string& body, const std::string& input = "") {
  // Fixed names, so each call overwrites the previous call's input, script and outputs. Calls must
  // run one after another, which they do within a case.
  const std::string in = temp("modhost.in"), out = temp("modhost.out"), err = temp("modhost.err"),
                    file = temp("modhost.sh");
  write_file(in, input);
  // MODHOST_PATH is a string literal joined to "M=" at compile time. The script defines M and T
  // before the body, so every body can use $M and $T.
  write_file(file, "M=" MODHOST_PATH "\nT=" + scratch() + "\n" + body + "\n");
  // Standard output and error go to files, not pipes. A run that writes megabytes, or NUL bytes,
  // is captured whole, and the two streams never interleave.
  const std::string command = "bash " + file + " <" + in + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status. Decoding it with WIFEXITED and WEXITSTATUS gives the
  // script's own exit code, and a crash becomes -1, which matches no expected status.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// Runs modhost with the arguments (shell words) and the given standard input.
Outcome modhost(const std::string& args, const std::string& input = "",
                const std::string& env = "") {
  // env is written before the command as "NAME=value", so bash sets it for modhost alone. The args
  // are parsed as shell words, so quotes and $'...' escapes are resolved before modhost sees them.
  return script(env + " $M " + args, input);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts '\n' bytes only. A last line without a line end is not counted, and a lone CR does not
// count as a line.
long count_lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// A missing result still exits 0 and prints its cause on standard output. Worked number:
// 2020-01-01 to 2021-01-01 is 366 days, and under ACT/365 that gives 366/365 = 1.0027397260273974.
TEST(ModhostCall, PrintsShortestRoundTripResults) {
  struct Case {
    const char* args;
    const char* out;
  };
  // The function name is matched regardless of case ("yrdif"). The shell removes the quotes around
  // "30/360" before modhost sees it. $'A\x1b[2J' passes a real escape byte, which the message must
  // show as the text \x1b.
  const Case cases[] = {
      {"call YRDIF 2000-02-29 2010-02-28", "10\n"},
      {"call DATDIF 2001-01-31 2001-02-28 30/360", "28\n"},
      {"call yrdif 2019-07-01 2020-07-01 ACT/ACT", "1.0013773486039375\n"},
      {"call YRDIF 2000-01-10 2000-06-10", "0.41369863013698627\n"},
      {"call YRDIF 2020-01-01 2021-01-01 ACT/365", "1.0027397260273974\n"},
      {"call DATDIF 15006 15034 30/360", "28\n"},
      {"call DATDIF -138061 -138060.5 ACT/ACT", "0\n"},
      {"call DATDIF 2001-02-28 2001-01-31 \"30/360\"", "-28\n"},
      {"call YRDIF 20000-12-31 1582-01-01 AGE", "-18418.997260273973\n"},
      // Day counts in full, never in exponent form.
      {"call DATDIF 0 100000 ACT/ACT", "100000\n"},
      {"call DATDIF 0 200000 ACT/360", "200000\n"},
      {"call DATDIF -100000 700000 ACT/365", "800000\n"},
      {"call DATDIF 700000 0 ACT/ACT", "-700000\n"},
      // Past 4000-02-28: day counts have a 29 February that the calendar lacks.
      {"call DATDIF 0 1000000 ACT/ACT", "1000001\n"},
      {"call YRDIF -138061 6589335 ACT/365", "18431.235616438356\n"},
      // Missing results say why.
      {"call YRDIF 2000-01-01 2001-01-01 NONSENSE",
       "missing (status 120836): basis names no basis ('NONSENSE')\n"},
      {"call DATDIF 1 2 $'A\\x1b[2J'",
       "missing (status 120836): basis names no basis ('A\\x1b[2J')\n"},
      {"call DATDIF . 2001-01-01 ACT/ACT", "missing (status 120836): date missing\n"},
      {"call DATDIF 1500-01-01 2001-01-01 ACT/ACT",
       "missing (status 120836): date out of range (1582-01-01 to 20000-12-31)\n"},
      {"call DATDIF 2001-01-01 99999-01-01 ACT/ACT",
       "missing (status 120836): date out of range (1582-01-01 to 20000-12-31)\n"},
      {"call DATDIF 2001-01-01 999999999-12-31 ACT/ACT",
       "missing (status 120836): date out of range (1582-01-01 to 20000-12-31)\n"},
  };
  // Each case starts a fresh modhost process.
  for (const Case& c : cases) {
    const Outcome r = modhost(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  // --strict turns a missing result into status 1, whether it comes before or after the function
  // and its arguments.
  EXPECT_EQ(modhost("call --strict YRDIF 1 2 NONSENSE").status, 1);
  EXPECT_EQ(modhost("call YRDIF 1 2 NONSENSE --strict").status, 1);
}

// Every case is a usage error with status 2. The last check requires that no raw escape byte from
// an argument reach standard error: a BEL byte must appear as \x07, as the fifth case shows.
TEST(ModhostCall, RefusesBadDatesUnknownFunctionsAndWrongArgumentCounts) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"call YRDIF 2021-02-30 2022-01-01", "no such date"},
      {"call YRDIF 4000-02-29 4001-01-01", "no such date"},
      {"call YRDIF 12x 2022-01-01", "not a date"},
      {"call YRDIF 1000000000-01-01 2022-01-01", "not a date"},
      {"call YRDIF $'\\x1b]0;x\\a' 2022-01-01", "'\\x1b]0;x\\x07'"},
      {"call DATDIF 2021-01-01 2022-01-01", "takes 3 arguments, not 2"},
      {"call YRDIF 2021-01-01", "takes 2 to 3 arguments, not 1"},
      {"call YRDIF 1 2 3 4", "takes 2 to 3 arguments, not 4"},
      {"call NOPE 1 2", "unknown function NOPE"},
      {"frobnicate", "unknown verb"},
      {"--bogus inspect", "unknown option"},
      {"--modules= call YRDIF 1 2", "--modules needs a directory"},
      {"--modules '' call YRDIF 1 2", "--modules needs a directory"},
      {"call YRDIF 1 2 --modules", "--modules needs a directory"},
  };
  // The message only has to contain the expected part, so its wording around that part may change.
  for (const Case& c : cases) {
    const Outcome r = modhost(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(has(r.err, c.message)) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "raw escape byte in: " << r.err;
  }
}

// Each input line gives exactly one output row: a bad row keeps its fields and gets an empty
// result. A row with too many fields, like "1,2,3,4,5", goes whole, CSV-quoted, into the first
// column. The unterminated "\"a,b\",\"c\"\"d" also goes whole, with each quote doubled.
TEST(ModhostBatch, EveryLineGivesOneRowOfFourColumns) {
  const std::string input =
      "start,end,basis\n"
      "2000-01-01,2001-01-01,ACT/ACT\n"
      "2021-02-30,2022-01-01,ACT/ACT\n"
      "4000-02-29,4001-01-01,30/360\n"
      "2000-01-01,2001-01-01\n"
      "\n"
      "2000-01-01,abc,ACT/360\n"
      "2000-01-01,2001-01-01,NONE\r\n"
      "2000-01-01,2001-01-01,\"ACT/365\"\n"
      "1,2,3,4,5\n"
      "\"a,b\",\"c\"\"d\n"
      "0,100000,ACT/360\n"
      "14610,14976.5,act/360";
  const Outcome r = modhost("batch DATDIF", input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "start,end,basis,DATDIF\n"
            "2000-01-01,2001-01-01,ACT/ACT,366\n"
            "2021-02-30,2022-01-01,ACT/ACT,\n"
            "4000-02-29,4001-01-01,30/360,\n"
            "2000-01-01,2001-01-01,,\n"
            "\n"
            "2000-01-01,abc,ACT/360,\n"
            "2000-01-01,2001-01-01,NONE,\n"
            "2000-01-01,2001-01-01,ACT/365,366\n"
            "\"1,2,3,4,5\",,,\n"
            "\"\"\"a,b\"\",\"\"c\"\"\"\"d\",,,\n"
            "0,100000,ACT/360,100000\n"
            "14610,14976.5,act/360,366\n");
  for (const char* line : {"line 3:", "line 4:", "line 5:", "line 7:", "line 10:", "line 11:"})
    EXPECT_TRUE(has(r.err, line)) << line << " in " << r.err;
  EXPECT_FALSE(has(r.err, "line 8:")) << "a missing result is not a bad row without --strict";
  EXPECT_TRUE(has(r.err, "1 missing result(s): 1 basis names no basis")) << r.err;
  EXPECT_TRUE(has(r.err, "6 bad row(s) of 13 line(s)")) << r.err;

  // With --strict, a missing result is reported with its line number and makes the status 1.
  const Outcome strict = modhost("batch --strict DATDIF", "2000-01-01,2001-01-01,A/365\n");
  EXPECT_EQ(strict.status, 1);
  EXPECT_TRUE(has(strict.err, "line 1: missing result: basis names no basis")) << strict.err;
}

// A two-field row gets an empty basis column, and its result comes from the default basis. Worked
// number: 2000-02-29 to 2010-02-28 is 3652 days, and under ACT/365 that gives 3652/365 =
// 10.005479452054795.
TEST(ModhostBatch, CleanInputExitsZeroAndTwoFieldRowsUseTheDefaultBasis) {
  const Outcome r =
      modhost("batch YRDIF", "2000-02-29,2010-02-28\n2000-02-29,2010-02-28,ACT/365\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2000-02-29,2010-02-28,,10\n2000-02-29,2010-02-28,ACT/365,10.005479452054795\n");
  EXPECT_EQ(r.err, "");
}

// What line 1 is, and the line ends: nothing is taken as a header but a line
// without any date or number, and no line end swallows a row.
TEST(ModhostBatch, HeadersByteOrderMarksAndLineEnds) {
  // An empty message means the case expects nothing on standard error; the check below enforces
  // this.
  struct Case {
    const char* name;
    std::string input, out;
    int status;
    const char* message;
  };
  const std::string row = "2000-01-01,2001-01-01,ACT/ACT";
  // "start,,basis" has an empty field, so it is checked as data and refused. A BOM is dropped from
  // output as well as input. CR alone and CR LF each end one line, while LF followed by CR ends
  // two, leaving a blank row. Missing results alone keep status 0, and the summary counts each
  // cause.
  const Case cases[] = {
      {"header", "start,end,basis\n" + row + "\n", "start,end,basis,DATDIF\n" + row + ",366\n", 0,
       ""},
      {"two-field header", "from,to\n", "from,to,basis,DATDIF\n", 0, ""},
      {"BOM before data", "\xEF\xBB\xBF" + row + "\n", row + ",366\n", 0, ""},
      {"BOM before header", "\xEF\xBB\xBFs,e,b\n" + row, "s,e,b,DATDIF\n" + row + ",366\n", 0, ""},
      {"bad date first", "2021-02-30,2022-01-01,ACT/ACT\n", "2021-02-30,2022-01-01,ACT/ACT,\n", 1,
       "line 1: field 1: no such date"},
      {"typo first", "2021-01-0l,2022-01-01,ACT/ACT\n", "2021-01-0l,2022-01-01,ACT/ACT,\n", 1,
       "line 1: field 1: not a date"},
      {"header with an empty field", "start,,basis\n", "start,,basis,\n", 1, "line 1: field 1"},
      {"one word", "hello\n", "hello,,,\n", 1, "line 1: DATDIF takes 3 fields"},
      {"CR only", "s,e,b\r" + row + "\r" + row + "\r",
       "s,e,b,DATDIF\n" + row + ",366\n" + row + ",366\n", 0, ""},
      {"CR LF", row + "\r\n\r\n" + row, row + ",366\n\n" + row + ",366\n", 0, ""},
      {"LF CR is two ends", row + "\n\r" + row, row + ",366\n\n" + row + ",366\n", 0, ""},
      {"blank lines stay", "\n\n" + row + "\n\n", "\n\n" + row + ",366\n\n", 0, ""},
      {"missing cause counted", "1,2,A/365\n1,2,\n.,2,ACT/ACT\n1500-01-01,2,ACT/ACT\n",
       "1,2,A/365,\n1,2,,\n.,2,ACT/ACT,\n1500-01-01,2,ACT/ACT,\n", 0,
       "4 missing result(s): 1 date missing, 1 date out of range (1582-01-01 to 20000-12-31), 1 "
       "basis missing, 1 basis names no basis"},
  };
  for (const Case& c : cases) {
    const Outcome r = modhost("batch DATDIF", c.input);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.name << ": " << r.err;
    // has() with an empty part is always true, since find("") returns 0. This comparison is what
    // makes a case with no message require silence on standard error.
    if (*c.message == '\0') {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

// The 60000-byte field is under the 65536-byte line limit, so its row is read as an ordinary bad
// row. That leaves the message as the only place where the field has to be shortened.
TEST(ModhostBatch, MessagesQuoteInputSafely) {
  const std::string big(60000, 'x');
  const std::string nul(1, '\0');
  const Outcome r =
      modhost("batch DATDIF", "\x1b[31m,2,ACT\n2" + nul + "00-01-01,2,ACT\n\xff\xfe,2,x\n" + big +
                                  ",2,ACT\n\xC3\xA9t\xC3\xA9,2,ACT\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "'\\x1b[31m'")) << r.err;
  // The NUL byte after "2" is shown as \x00, followed directly by the rest of the field,
  // "00-01-01".
  EXPECT_TRUE(has(r.err, "'2\\x0000-01-01'")) << r.err;
  EXPECT_TRUE(has(r.err, "line 3: field 1: not a date (yyyy-mm-dd) or date value: '\\xff\\xfe'"))
      << r.err;
  EXPECT_TRUE(has(r.err,
                  "line 5: field 1: not a date (yyyy-mm-dd) or date value: "
                  "'\xC3\xA9t\xC3\xA9'"))
      << "valid UTF-8 stays as it is, and the message after a NUL byte is not cut: " << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\0'), std::string::npos);
  // The long field is cut to 80 characters followed by "...", which keeps the whole of standard
  // error small.
  EXPECT_LT(r.err.size(), 1000u) << "a 60 KB field is cut in the message";
  EXPECT_TRUE(has(r.err, std::string(80, 'x') + "...'"));
  // Every one of the five lines still gets one output row.
  EXPECT_EQ(count_lines(r.out), 5);
}

// A line longer than the limit is one bad row wherever it sits against the
// reader's 1 MiB blocks, and a line of exactly the limit is not too long.
TEST(ModhostBatch, LongLinesAreBadRowsWhateverTheirOffset) {
  // kMax is the line limit named in the message; kBlock is the reader's block size.
  constexpr long kMax = 1 << 16;
  constexpr long kBlock = 1 << 20;
  const std::string row = "2000-01-01,2001-01-01,ACT/ACT\n";  // 30 bytes
  // The starts put the long line before, across, at and just after a 1 MiB boundary. Each length
  // is tried: exactly the limit, one byte over, and three times the limit.
  for (long start : {0L, kBlock - kMax - 1, kBlock - 30, kBlock - 1, kBlock, kBlock + 29}) {
    for (long length : {kMax, kMax + 1, 3 * kMax}) {
      // Whole 30-byte rows fill up to start. The remainder becomes a line of spaces, so the long
      // line begins at byte start+1. For start = kBlock-30 = 1048546: 34951 rows (1048530 bytes),
      // 16 spaces and '\n', and the long line begins at 1048547.
      const long rows = start / static_cast<long>(row.size());
      std::string input;
      for (long i = 0; i < rows; ++i) input += row;
      input += std::string(static_cast<std::size_t>(start - rows * 30), ' ') + "\n";
      input += std::string(static_cast<std::size_t>(length), 'y') + "\n" + row;
      const std::string file = temp("long.csv");
      write_file(file, input);
      const Outcome r = script("$M batch DATDIF < " + file);
      const std::string at = "start " + std::to_string(start) + " length " + std::to_string(length);
      // Status 1 comes whatever the length, because the run of 'y' is never a date.
      EXPECT_EQ(r.status, 1) << at;
      // The rows, plus the line of spaces, the long line and the final row.
      EXPECT_EQ(count_lines(r.out), rows + 3) << at;
      // The long line is line rows+2, after the rows and the line of spaces. A line of exactly
      // kMax bytes gets no "longer than" message.
      EXPECT_EQ(has(r.err, "line " + std::to_string(rows + 2) + ": longer than 65536 bytes"),
                length > kMax)
          << at << ": " << r.err;
      // The last output row is the row text plus ",366", which is row.size()+4 bytes. Its result
      // shows that reading resumed correctly after the long line.
      EXPECT_TRUE(has(r.out.substr(r.out.size() - row.size() - 4), "366\n")) << at;
      const std::string text(static_cast<std::size_t>(length), 'y');
      // Only a line over the limit is written whole, quoted, with three empty columns after it.
      EXPECT_EQ(has(r.out, "\n\"" + text + "\",,,\n"), length > kMax)
          << at << ": the long line's text in its first column";
    }
  }
  // Its text, however long, stands whole in the first column, as it came
  // (the reader keeps none of it).
  const Outcome nul = script("head -c 20000000 /dev/zero | $M batch DATDIF");
  EXPECT_EQ(nul.status, 1);
  EXPECT_EQ(nul.out.size(), 20000006u);
  // EXPECT_TRUE reports only the expression on failure, not the two 20 MB operands.
  EXPECT_TRUE(nul.out == "\"" + std::string(20000000, '\0') + "\",,,\n");
  EXPECT_TRUE(has(nul.err, "line 1: longer than 65536 bytes")) << nul.err;
}

// Standard input and output that another program set non-blocking, with a
// slow writer and a slow reader: modhost waits for them, and every row comes.
TEST(ModhostBatch, NonBlockingPipesAreWaitedOn) {
  // 20000 rows of 30 bytes, about 600 KB, more than a default Linux pipe buffer holds. The writes
  // of the results must therefore wait on the slow reader.
  std::string input = "start,end,basis\n";
  for (int i = 0; i < 20000; ++i) input += "2000-01-01,2001-01-01,ACT/ACT\n";
  write_file(temp("rows.csv"), input);
  // The python step sets O_NONBLOCK on its standard input and output, then execs modhost. The flag
  // belongs to the open pipe, so it survives the exec. The sleeps make the first reads and writes
  // find nothing ready. The script's status is that of the final cat, so the line count and empty
  // standard error carry the result.
  const Outcome r = script(
      "(sleep 0.3; cat $T/rows.csv) | python3 -c '\n"
      "import fcntl, os, sys\n"
      "for fd in (0, 1):\n"
      "    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
      "os.execv(sys.argv[1], sys.argv[1:])' $M batch YRDIF | (sleep 0.3; cat)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines(r.out), 20001);
  EXPECT_EQ(r.err, "");
}

// The x row makes the status 1. The 1e6 row shows that a number given in exponent form is accepted
// and that its result is not printed in that form.
TEST(ModhostBatch, TableShowsEveryRowAligned) {
  const Outcome r =
      modhost("batch YRDIF --table",
              "start,end,basis\n2000-01-01,2001-01-01,ACT/ACT\n2000-01-01,x,AGE\n0,1e6,ACT/ACT\n");
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  std::string header, row, bad, big;
  std::getline(lines, header);
  std::getline(lines, row);
  std::getline(lines, bad);
  std::getline(lines, big);
  // The YRDIF heading starts in the same column as the first row's result, which is the text after
  // that row's last space.
  EXPECT_EQ(header.find("YRDIF"), row.find_last_of(' ') + 1);
  EXPECT_EQ(row.substr(row.find_last_of(' ') + 1), "1");
  EXPECT_EQ(bad.rfind("2000-01-01", 0), 0u) << "a bad row shows its fields: " << bad;
  // A bad row is shown with its fields and ends in '.', not with a blank result.
  EXPECT_EQ(bad.back(), '.');
  EXPECT_FALSE(has(big, "e+")) << big;
}

// A slow producer: each row is out before the next line is written.
TEST(ModhostBatch, StreamsRowsFromAPipe) {
  // The producer writes one line, then polls for up to 200 × 0.05 s = 10 s until the output file
  // is non-empty. Only then does it write "streamed" and the second line. The expected stderr
  // therefore holds only if modhost wrote the first row before reading the next line. rm -f keeps
  // an old file from counting as output.
  const Outcome r = script(
      "rm -f $T/stream.out\n"
      "{ echo 2000-01-01,2001-01-01,ACT/ACT\n"
      "  for i in $(seq 200); do [ -s $T/stream.out ] && break; sleep 0.05; done\n"
      "  [ -s $T/stream.out ] && echo streamed >&2\n"
      "  echo 2000-01-01,2002-01-01,ACT/ACT; } | $M batch DATDIF > $T/stream.out\n"
      "cat $T/stream.out");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "streamed\n");
  EXPECT_EQ(r.out, "2000-01-01,2001-01-01,ACT/ACT,366\n2000-01-01,2002-01-01,ACT/ACT,731\n");
}

// Faults of the world around modhost: each ends in a message naming it and a
// non-zero status, never in silence.
TEST(ModhostFaults, ReadAndWriteFailuresAreReported) {
  // About 6 MB of rows, so the output cannot all be written before head closes its end of the
  // pipe.
  std::string rows;
  for (int i = 0; i < 200000; ++i) rows += "2000-01-01,2001-01-01,ACT/ACT\n";
  write_file(temp("rows.csv"), rows);
  struct Case {
    const char* script;
    int status;
    const char* message;
  };
  // /dev/full fails writes with "No space left", and >&- or <&- closes the stream. trap '' PIPE
  // makes a write to the closed pipe fail with an error instead of killing modhost, and
  // PIPESTATUS[0] is modhost's own status. Reading a directory fails with "Is a directory". Every
  // one of these exits 4.
  const Case cases[] = {
      {"$M call YRDIF 1 2 >/dev/full", 4, "cannot write standard output: No space left"},
      {"$M batch DATDIF <$T/rows.csv >/dev/full", 4, "cannot write standard output: No space left"},
      {"$M inspect >/dev/full", 4, "cannot write standard output: No space left"},
      {"$M --help >/dev/full", 4, "cannot write standard output"},
      {"$M call YRDIF 1 2 >&-", 4, "cannot write standard output: Bad file descriptor"},
      {"$M batch DATDIF <$T/rows.csv >&-", 4, "cannot write standard output: Bad file descriptor"},
      {"trap '' PIPE; $M batch DATDIF <$T/rows.csv | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}",
       4, "cannot write standard output: Broken pipe"},
      {"$M batch DATDIF < /", 4, "cannot read standard input: Is a directory"},
      {"$M batch DATDIF <&-", 4, "cannot read standard input: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    const Outcome r = script(c.script);
    EXPECT_EQ(r.status, c.status) << c.script << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.script << ": " << r.err;
  }
}

// A module directory with files that are not modules: truncated copies, a
// FIFO, a directory, a text. Each is skipped with a message; the good module
// still works, and inspect lists the rest as refused.
TEST(ModhostFaults, BadModuleFilesAreSkipped) {
  // pelvoran is copied whole as the working module. Copies of tashkume are cut at several sizes,
  // and the name beginning with an escape byte holds an empty file.
  const std::string m = temp("badmods");
  const std::string good = slurp(PELVORAN_PATH);
  const std::string other = slurp(TASHKUME_PATH);
  std::system(
      ("rm -rf " + m + " && mkdir -p " + m + "/dir.so && mkfifo " + m + "/fifo.so").c_str());
  write_file(m + "/pelvoran.so", good);
  write_file(m + "/text.so", "not a module\n");
  write_file(m + "/\x1b[2Jterm.so", "");
  // Cut in the ELF header, in the program headers, and inside the segments.
  Elf64_Ehdr header;
  std::memcpy(&header, other.data(), sizeof header);
  std::size_t loaded = 0;  // where the last segment ends
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    // Program header i sits at e_phoff + i × sizeof(Elf64_Phdr). The furthest p_offset + p_filesz
    // is where the file's loaded bytes end.
    std::memcpy(&ph, other.data() + header.e_phoff + i * sizeof ph, sizeof ph);
    loaded = std::max<std::size_t>(loaded, ph.p_offset + ph.p_filesz);
  }
  // The cuts fall inside the 64-byte ELF header (0, 16), just after it (64), among the program
  // headers (100, 200), and inside the segments (loaded/2, loaded-1).
  const std::size_t sizes[] = {0, 16, 64, 100, 200, loaded / 2, loaded - 1};
  for (std::size_t size : sizes)
    write_file(m + "/zz" + std::to_string(size) + ".so", other.substr(0, size));

  // Opening a FIFO for reading blocks until a writer appears. timeout ends a hung run with a
  // status of its own, so a hang fails the case instead of stopping the suite.
  const Outcome call = script("timeout 20 $M --modules " + m + " call YRDIF 2000-01-01 2001-01-01");
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_EQ(call.out, "1\n");
  EXPECT_TRUE(has(call.err, m + "/fifo.so: cannot load: not a regular file")) << call.err;
  EXPECT_TRUE(has(call.err, m + "/dir.so: cannot load: not a regular file")) << call.err;
  EXPECT_TRUE(has(call.err, m + "/text.so: cannot load: not an ELF file")) << call.err;
  // Every truncated copy is reported as skipped, with the cause after "cannot load: ".
  for (std::size_t size : sizes)
    EXPECT_TRUE(has(call.err, "skipped " + m + "/zz" + std::to_string(size) + ".so: cannot load: "))
        << size << ": " << call.err;
  EXPECT_TRUE(has(call.err, "zz" + std::to_string(loaded / 2) + ".so: cannot load: truncated"))
      << call.err;
  // The escape byte in the file name is shown as the text \x1b.
  EXPECT_TRUE(has(call.err, "/\\x1b[2Jterm.so: cannot load: not an ELF file")) << call.err;
  EXPECT_EQ(call.err.find('\x1b'), std::string::npos) << "a file name's escape byte reached stderr";

  // inspect exits 2 when any file is refused, but still lists the working module and each refusal
  // on standard output.
  const Outcome inspect = script("timeout 20 $M --modules " + m + " inspect");
  EXPECT_EQ(inspect.status, 2);
  EXPECT_TRUE(has(inspect.out, "module pelvoran"));
  EXPECT_TRUE(has(inspect.out, "refused " + m + "/zz" + std::to_string(loaded - 1) +
                                   ".so: cannot load: truncated"))
      << inspect.out;
}

// Two identical copies register DATDIF twice. The call still runs, DATDIF of days 1 and 2 under
// ACT/360 gives 1, and the warning names both files and which one is used.
TEST(ModhostFaults, DuplicateRegistrationsNameBothFiles) {
  const std::string m = temp("dupmods");
  std::system(("rm -rf " + m + " && mkdir -p " + m).c_str());
  write_file(m + "/a.so", slurp(TASHKUME_PATH));
  write_file(m + "/b.so", slurp(TASHKUME_PATH));
  const Outcome r = modhost("--modules " + m + " call DATDIF 1 2 ACT/360");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(has(r.err, "function DATDIF is registered by both " + m + "/a.so and " + m +
                             "/b.so; " + m + "/a.so is used"))
      << r.err;
}

// Filtering by module name leaves out the other module; an unknown name exits 2.
TEST(ModhostInspect, ShowsModulesFunctionsAndBuildTexts) {
  const Outcome r = modhost("inspect");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* text : {"module pelvoran", "module tashkume", "function YRDIF: 2 to 3 arguments",
                           "function DATDIF: 3 arguments",
                           "ZEM_Image_Information=", "ZEM_VERSION_HOTFIX_NUMBER=", "build time"})
    EXPECT_TRUE(has(r.out, text)) << text;
  const Outcome one = modhost("inspect tashkume");
  EXPECT_EQ(one.status, 0);
  EXPECT_FALSE(has(one.out, "pelvoran"));
  EXPECT_TRUE(has(one.out, "DATDIF"));
  const Outcome missing = modhost("inspect nosuchmodule");
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(has(missing.err, "cannot load"));
}

// A folder with no modules exits 2 whether it is given by --modules or by DATEMODULES_MODULES.
// With the environment variable, the message also names the folder.
TEST(ModhostModules, DirectoryComesFromTheOptionOrTheEnvironment) {
  const std::string empty = temp("empty-modules");
  std::system(("mkdir -p " + empty).c_str());
  const Outcome by_option = modhost("--modules " + empty + " call YRDIF 1 2");
  EXPECT_EQ(by_option.status, 2);
  EXPECT_TRUE(has(by_option.err, "no functions registered")) << by_option.err;
  const Outcome by_env = modhost("call YRDIF 1 2", "", "DATEMODULES_MODULES=" + empty);
  EXPECT_EQ(by_env.status, 2);
  EXPECT_TRUE(has(by_env.err, "no functions registered from " + empty)) << by_env.err;
  const Outcome inspect = modhost("inspect", "", "DATEMODULES_MODULES=" + empty);
  EXPECT_EQ(inspect.status, 2);
  EXPECT_TRUE(has(inspect.err, "no modules"));
  // One name only: a variable of another name is not read.
  const Outcome other = modhost("call YRDIF 1 2", "", "MODHOST_MODULES=" + empty);
  EXPECT_EQ(other.status, 0) << other.err;
}

// explain: the text of a fixture, one JSON line, the refusals of call, and
// the distinct status when the module's result is not the explained one.
TEST(ModhostExplain, TextJsonRefusalsAndADifferingModule) {
  // Both outputs are compared byte for byte with stored files; the JSON form is exactly one line.
  Outcome r = modhost("explain YRDIF 2019-07-01 2020-07-01 ACT/ACT");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, slurp(EXPLAIN_DIR "/actact-one-year.txt"));
  r = modhost("explain --json DATDIF 2021-02-28 2021-03-31 30/360");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, slurp(EXPLAIN_DIR "/thirty-end-of-february.json"));
  EXPECT_EQ(count_lines(r.out), 1);
  // A missing result is explained, not an error; with --strict it is one.
  r = modhost("explain DATDIF 2021-02-28 . 30/360");
  // A missing result is explained with status 0. --strict gives 1 with the same standard output.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "missing   the end date: date missing")) << r.out;
  const Outcome strict = modhost("--strict explain DATDIF 2021-02-28 . 30/360");
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, r.out);
  EXPECT_EQ(modhost("--strict explain DATDIF 2021-02-28 2021-03-31 30/360").status, 0);
  // Wrong argument count, a bad date, no dates at all, and an unknown function: each exits 2 and
  // writes nothing to standard output.
  for (const char* args :
       {"explain DATDIF 1 2", "explain YRDIF x 2", "explain YRDIF", "explain NOPE 1 2"}) {
    r = modhost(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
  }
  // WRONG_MODULE_DIR holds a module whose result differs from the explained one. That gives status
  // 5, and both results are shown.
  r = modhost("--modules " WRONG_MODULE_DIR " explain YRDIF 2019-07-01 2020-07-01");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "module    42 from fake: NOT THE SAME")) << r.out;
  EXPECT_TRUE(has(r.err, "differ")) << r.err;
  // batch --explain says so in its status too, and still writes every row.
  r = modhost("--modules " WRONG_MODULE_DIR " batch --explain YRDIF",
              "2019-07-01,2020-07-01\n2019-07-01,2020-07-01\n");
  // Status 5, yet both rows are still written.
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(count_lines(r.out), 2) << r.out;
  EXPECT_TRUE(has(r.err, "line 2: the explained figure")) << r.err;
}

// batch --explain: the parts after the result, empty for a malformed row, and
// one row for every line still.
TEST(ModhostBatch, ExplainAddsThePartsAsColumns) {
  // Worked number: 2019-07-01 to 2020-07-01 under ACT/ACT is 184 days of 2019 over 365 plus 182
  // days of 2020 over 366, giving 0.504110 + 0.497268 = 1.0013773486039375. Swapped dates give the
  // negative value and "-(...)". The default basis is named AGE: 2920/365 + 1098/366 - 1 = 8 + 3 -
  // 1 = 10.
  const Outcome r = modhost("batch --explain YRDIF",
                            "start,end,basis\n"
                            "2019-07-01,2020-07-01,ACT/ACT\n"
                            "2020-07-01,2019-07-01,ACT/ACT\n"
                            "2000-02-29,2010-02-28\n"
                            "2021-01-31,2021-02-28,30/360\n"
                            "2021-01-31,2021-02-28,nonsense\n"
                            "x,2021-02-28,30/360\n"
                            "\n");
  EXPECT_EQ(r.status, 1);  // the row with x
  // A missing result leaves every part empty except the cause. A malformed row, such as x, leaves
  // the cause empty too.
  EXPECT_EQ(r.out,
            "start,end,basis,YRDIF,named,direction,days,count,cause\n"
            "2019-07-01,2020-07-01,ACT/ACT,1.0013773486039375,ACT/ACT,,366,184/365 + 182/366,\n"
            "2020-07-01,2019-07-01,ACT/ACT,-1.0013773486039375,ACT/ACT,swapped,366,"
            "-(184/365 + 182/366),\n"
            "2000-02-29,2010-02-28,,10,AGE,,4018,2920/365 + 1098/366 - 1,\n"
            "2021-01-31,2021-02-28,30/360,0.07777777777777778,30/360,,28,28 days / 360,\n"
            "2021-01-31,2021-02-28,nonsense,,,,,,basis names no basis\n"
            "x,2021-02-28,30/360,,,,,,\n"
            "\n");
  EXPECT_TRUE(has(r.err, "line 7: field 1")) << r.err;
}

// An option of another verb is a usage error; the summary of a batch comes
// after its last row when both go to one place; a table with the parts is
// aligned column by column.
TEST(ModhostBatch, OptionsOfOtherVerbsSummaryOrderAndAlignedParts) {
  // Each option used with a verb it does not belong to is a usage error: status 2, nothing on
  // standard output, and "is an option of" on standard error.
  for (const char* args :
       {"--json call YRDIF 1 2", "--table explain YRDIF 1 2", "--explain call YRDIF 1 2",
        "--json batch YRDIF", "--strict inspect", "call --table DATDIF 1 2 ACT/ACT"}) {
    const Outcome r = modhost(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_TRUE(has(r.err, "is an option of")) << args << ": " << r.err;
  }
  const std::string rows =
      "2019-07-01,2020-07-01,ACT/ACT\n2000-02-29,2010-02-28\n"
      "2021-01-31,2021-02-28,30/360\n2021-01-31,2021-02-28,nonsense\n";
  write_file(temp("parts.csv"), rows);
  // 2>&1 sends both streams to one place, so the order in which they are written becomes visible.
  // Status 0 because a missing result is not a bad row without --strict.
  const Outcome both = script("$M batch --table --explain YRDIF <$T/parts.csv 2>&1");
  EXPECT_EQ(both.status, 0);
  std::istringstream lines(both.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Four input rows plus the summary line, so nothing else may be written.
  ASSERT_EQ(got.size(), 5u) << both.out;
  EXPECT_EQ(got[4], "modhost: 1 missing result(s): 1 basis names no basis") << both.out;
  // Each part starts in the same column on every row.
  const std::size_t days = got[0].find(" 366 ");
  ASSERT_NE(days, std::string::npos) << got[0];
  EXPECT_EQ(got[1].find(" 4018 "), days) << both.out;
  EXPECT_EQ(got[2].find(" 28 "), days) << both.out;
  EXPECT_EQ(got[0].find("184/365"), got[1].find("2920/365")) << both.out;
}

// The help text has to mention each verb and option, each exit status, the environment variable,
// the line limit and the byte order mark.
TEST(ModhostHelp, DocumentsEveryVerbOptionAndExitStatus) {
  const Outcome r = modhost("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* text :
       {"call", "batch", "inspect", "explain", "--json", "--explain", "5  explain", "--modules",
        "--table", "--strict", "--version", "-V", "DATEMODULES_MODULES", "65536", "order mark",
        "4  reading standard input", "5  explain, batch --explain", "Examples"})
    EXPECT_TRUE(has(r.out, text)) << text;
  // The columns that batch --explain writes, as it names them.
  const std::size_t columns = r.out.find("--explain       batch: add the columns");
  ASSERT_NE(columns, std::string::npos) << r.out;
  // The section runs from the --explain line to "-h, --help". If that second text is absent, find
  // gives npos and the section runs to the end of the help.
  const std::string described = r.out.substr(columns, r.out.find("-h, --help") - columns);
  // Each column name batch --explain writes must appear in that section, preceded by a space.
  for (const char* name : dmcore::kPartColumnNames)
    EXPECT_TRUE(has(described, std::string(" ") + name)) << name << " in " << described;
  EXPECT_EQ(modhost("--version").out, "modhost 1.0.0\n");
  EXPECT_EQ(modhost("-V").out, "modhost 1.0.0\n");
  // No verb at all is a usage error.
  EXPECT_EQ(modhost("").status, 2);
}

}  // namespace
