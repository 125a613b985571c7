// modhost: the reference host as a person uses it. It loads every module of
// its module directory, registers their functions and evaluates them by name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/evaluate.h"
#include "core/explain.h"
#include "core/library.h"
#include "core/loader.h"
#include "core/quote.h"
#include "core/version.h"
#include "tools/batch.h"
#include "tools/output.h"

namespace {

using dmcore::escaped;

// Exit statuses. When more than one applies, the callers below choose: batch returns
// kExitExplainDiffers before kExitBadRows. finish replaces any status with kExitIo when standard
// output fails.
constexpr int kExitOk = 0;
constexpr int kExitBadRows = 1;
constexpr int kExitUsage = 2;
constexpr int kExitHostEnded = 3;
constexpr int kExitIo = 4;
constexpr int kExitExplainDiffers = 5;

// Printed to standard output with status 0 for --help. Printed to standard error with kExitUsage
// when no verb is given.
constexpr char kHelp[] = R"HELP(Usage: modhost [OPTION...] VERB ...

Loads every module (*.so) of the module directory, registers the functions
they provide and evaluates them as the host runtime would.

Verbs:
  call FUNCTION ARG...      Evaluate FUNCTION once and print the result.
  batch FUNCTION            Evaluate FUNCTION for every CSV row of standard
                            input (start,end[,basis]) and write each row with
                            its result.
  explain FUNCTION ARG...   Evaluate FUNCTION once and show how the result
                            comes about: the dates, how the basis was read,
                            the direction, the count with its figures, and
                            the module's own result beside it.
  inspect [MODULE...]       Show what the host sees of each module: name,
                            functions with argument counts, image information
                            and version block. MODULE is a file path or a
                            module name in the module directory; no MODULE
                            means every module there.

Options (anywhere before a lone --):
  --modules DIR   Module directory (default: $DATEMODULES_MODULES, else the
                  modules installed with modhost: LIBDIR/datemodules/modules
                  of its install (see FILES in its manual page), or
                  ../modules in a build tree).
  --table         batch: print an aligned table instead of CSV.
  --strict        A missing result is an error: call and explain exit 1,
                  batch reports the row and counts it as a bad row.
  --json          explain: one JSON object instead of the text.
  --explain       batch: add the columns named, direction, days, count and
                  cause (how each result comes about).
  -h, --help      Show this help.
  -V, --version   Show the version.

Dates are ISO dates of the host calendar (yyyy-mm-dd, in which years divisible
by 4000 are common years) or date values (days from 1960-01-01, fractions
allowed); "." or an empty field is a missing date. An ISO date outside 1582 to
20000 is taken, like any date value out of range, and gives a missing result.
Numbers are printed in full (no exponent), as the shortest text that reads
back to the same double: day counts as integers.

Missing results (status 120836: a missing or out-of-range date, or a basis
that names no basis): call prints "missing (status 120836): " and the cause;
batch leaves the result empty ("." with --table) and counts the causes in a
summary on standard error.

Batch input: one row per line; lines end in LF, CR LF or CR; a UTF-8 byte
order mark is dropped. Fields are separated by commas and may be quoted with
"; a quoted field does not span lines. Line 1 is a header when none of its
2 or 3 fields is empty or reads as a date or number (starts with a digit, a
sign or a point). A line may be up to 65536 bytes long. Every input line gives
one output row of the columns start, end, basis and result, in order: a blank
line stays blank, and a malformed row (wrong field count, bad date, bad quote,
too long) keeps its fields (or its whole text in the first column) with an
empty result and is reported on standard error with its line number. Rows
are written as soon as their line is complete when input is a pipe or terminal.

Modules: only regular files holding x86-64 ELF shared objects are loaded; any
other file is skipped with a message, and the other modules go on. A function
registered by two files is taken from the first in name order.

Exit status:
  0  success (a batch may still have missing results: see the summary)
  1  batch input had bad rows; with --strict, a missing result
  2  usage error, unknown function, wrong argument count, or inspect found a
     file that is not a module
  3  a module ended processing (xexit)
  4  reading standard input or writing standard output failed
  5  explain, batch --explain: the explained figure and the module's result
     differ (a defect of datemodules: please report it)

Examples:
  modhost call YRDIF 2000-02-29 2010-02-28            prints 10
  modhost call YRDIF 2019-07-01 2020-07-01 ACT/ACT    prints 1.0013773486039375
  modhost call DATDIF 2001-01-31 2001-02-28 30/360    prints 28
  modhost explain YRDIF 2019-07-01 2020-07-01 ACT/ACT
  modhost batch DATDIF < periods.csv > periods-with-days.csv
  modhost batch --table YRDIF < periods.csv
  modhost inspect
)HELP";

// Standard output and standard error, each checked.
modhost::Output out(STDOUT_FILENO);
// Both streams are globals so the captureless xexit handler in run can reach them. Nothing flushes
// out automatically before err is written, so callers that need their rows before a message flush
// out first.
modhost::Output err(STDERR_FILENO);

// Flushes err at once, so each message reaches the descriptor before the call returns.
void print_error(const std::string& message) {
  err.put("modhost: " + message + "\n");
  err.flush();
}

// printf into standard output.
__attribute__((format(printf, 1, 2))) void print(const char* format, ...) {
  // The first vsnprintf only measures, with a null buffer, and it uses up args, hence the va_copy
  // for the second pass. The buffer has one extra byte because vsnprintf writes a terminating NUL,
  // and pop_back removes that byte again. For example, "%d" with 42 gives n = 2, a 3-byte buffer,
  // then "42". When n is 0 or negative (a formatting error), nothing is written.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    out.put(text);
  }
  va_end(again);
}

// A standard descriptor that is closed would be handed out again by the next
// open (of a module file, say), and output meant for the terminal would land
// there. Each closed one gets a stand-in on which every read or write fails
// as on a closed descriptor, with EBADF.
void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) std::_Exit(kExitIo);
  }
}

// The exit status, after checking that standard output took everything.
int finish(int status) {
  // Even a usage error or success status becomes kExitIo here if any earlier write to standard
  // output failed.
  if (!out.flush()) {
    print_error(std::string("cannot write standard output: ") + std::strerror(out.error()));
    return kExitIo;
  }
  return status;
}

// --- inspect -----------------------------------------------------------------

void print_module(const dmcore::Module& m) {
  // The module name and its shown path come first, then each function with its arity.
  print("module %s (%s)\n", m.name.c_str(), dmcore::shown_path(m.path).c_str());
  for (const dmcore::Function& f : m.functions)
    print("  function %s: %s arguments\n", f.name.c_str(), dmcore::arity_text(f).c_str());
  // A record heading is printed whenever a field's record differs from the previous field's, which
  // groups consecutive fields under one heading.
  const char* record = "";
  for (const dmcore::IdentityField& field : dmcore::identity(m)) {
    if (std::strcmp(record, field.record) != 0) print("  %s\n", record = field.record);
    // The quoted temporary string lives until the end of the full expression, so its c_str stays
    // valid for the print call.
    print("    %-22s %s\n", field.label,
          field.quoted ? ("\"" + field.text + "\"").c_str() : field.text.c_str());
  }
}

// Without names, the whole directory is opened: duplicates go to standard error, modules are
// separated by a blank line, and each refused file is listed on standard output and also reported
// on standard error. Any refusal gives kExitUsage. With names, each one is resolved through
// module_path and processed alone. A failure is reported and sets kExitUsage, but the remaining
// names are still shown.
int run_inspect(const std::string& dir, const std::vector<std::string>& names) {
  const char* separator = "";
  if (names.empty()) {
    const dmcore::Registry registry = dmcore::open_directory(dir);
    for (const std::string& d : registry.duplicates) print_error(d);
    // An empty directory is an error only when nothing was refused either. Refusals are already
    // reported below.
    if (registry.modules.empty() && registry.errors.empty()) {
      print_error("no modules in " + dmcore::shown_path(dir));
      return kExitUsage;
    }
    for (const auto& m : registry.modules) {
      print("%s", separator);
      separator = "\n";
      print_module(*m);
    }
    for (const std::string& e : registry.errors) {
      print("%srefused %s\n", separator, e.c_str());
      // Resetting the separator keeps consecutive "refused" lines together. Only the first one
      // follows a blank line.
      separator = "";
      print_error(e);
    }
    return registry.errors.empty() ? kExitOk : kExitUsage;
  }
  int status = kExitOk;
  for (const std::string& name : names) {
    std::string error;
    const auto m = dmcore::process_module(dmcore::module_path(dir, name), error);
    if (m == nullptr) {
      print_error(error);
      status = kExitUsage;
      continue;
    }
    print("%s", separator);
    separator = "\n";
    print_module(*m);
  }
  return status;
}

// --- call ----------------------------------------------------------------------

const dmcore::Function* find_function(const dmcore::Registry& registry, std::string name,
                                      const std::string& dir) {
  // Only ASCII a–z are upper-cased, so "yrdif" is looked up as "YRDIF".
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  const auto it = registry.functions.find(name);
  if (it != registry.functions.end()) return &it->second;
  std::string known;
  // Lists every registered name, in the map's order, for the error message. An empty registry
  // names the directory instead.
  for (const auto& [n, f] : registry.functions) known += (known.empty() ? "" : ", ") + n;
  print_error("unknown function " + escaped(name) + " (" +
              (known.empty() ? "no functions registered from " + dmcore::shown_path(dir)
                             : "known: " + known) +
              ")");
  return nullptr;
}

// The arguments of one evaluation, as call and explain take them; false
// with the error printed when they are not.
bool read_arguments(const dmcore::Function& f, const std::vector<std::string>& args,
                    double (&dates)[2], dmcore::Basis& basis) {
  // The argument count is checked first, and its message uses the function's own arity text.
  const int n = static_cast<int>(args.size());
  if (n < f.min_args || n > f.max_args) {
    print_error(f.name + " takes " + dmcore::arity_text(f) + " arguments, not " +
                std::to_string(n));
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    const dmcore::DateReason r = dmcore::read_date(args[i], dates[i]);
    // Only these two reasons are refused here. Any other reading of a date, such as one out of
    // range, passes on and shows up as a missing result at evaluation.
    if (r == dmcore::DateReason::kNotADate || r == dmcore::DateReason::kNoSuchDay) {
      print_error(dmcore::refusal("", "argument " + std::to_string(i + 1), r, args[i]));
      return false;
    }
  }
  // With two arguments the basis is left out. A third argument that names no basis is not refused
  // here; it comes back from the evaluator as Cause::kBasisUnknown.
  basis = n == 2 ? dmcore::Basis::left_out() : dmcore::Basis::of(args[2]);
  return true;
}

// On success the result is formatted into a kNumberChars buffer; format_number returns the length
// written. A missing result is printed on standard output, not as an error, and gives status 0
// unless strict is set.
int run_call(const dmcore::Function& f, const std::vector<std::string>& args, bool strict) {
  double dates[2];
  dmcore::Basis basis = dmcore::Basis::left_out();
  if (!read_arguments(f, args, dates, basis)) return kExitUsage;
  dmcore::Evaluator evaluator(f);
  evaluator.basis(basis);
  double result;
  const dmcore::Cause cause = evaluator.run(dates[0], dates[1], &result);
  if (cause == dmcore::Cause::kNone) {
    char buf[dmcore::kNumberChars];
    out.put(std::string_view(buf, static_cast<std::size_t>(dmcore::format_number(result, buf))));
    out.put('\n');
    return kExitOk;
  }
  // The basis that named none is quoted beside the cause.
  print(
      "missing (status %d): %s%s\n", mcn::kStatusMissing, dmcore::cause_text(cause),
      cause == dmcore::Cause::kBasisUnknown ? (" (" + dmcore::quoted(args[2]) + ")").c_str() : "");
  return strict ? kExitBadRows : kExitOk;
}

// --- explain -------------------------------------------------------------------

int run_explain(const dmcore::Function& f, const std::vector<std::string>& args, bool json,
                bool strict) {
  // Checked before the arguments, so a function explain does not know is refused whatever its
  // arguments are.
  if (!dmcore::explainable(f)) {
    print_error("explain knows " + dmcore::declared_names() + ", not " + f.name + " of module " +
                f.module);
    return kExitUsage;
  }
  double dates[2];
  dmcore::Basis basis = dmcore::Basis::left_out();
  if (!read_arguments(f, args, dates, basis)) return kExitUsage;
  const dmcore::Explanation e = dmcore::explain(f, dates[0], dates[1], basis);
  out.put(json ? dmcore::explanation_json(e) + "\n" : dmcore::explanation_text(e));
  // A bit difference between the explained figure and the module's result wins over --strict. The
  // explanation has already been printed by then.
  if (!e.same_bits) {
    print_error(std::string(dmcore::kExplainedDiffers) + ": " + f.module + "'s result");
    return kExitExplainDiffers;
  }
  return strict && e.module_cause != dmcore::Cause::kNone ? kExitBadRows : kExitOk;
}

// --- batch ---------------------------------------------------------------------

int run_batch(const dmcore::Function& f, modhost::BatchOptions options) {
  // Rows go to out and messages to err.
  modhost::Batch batch(f, options, out, err);
  if (const int error = modhost::read_rows(STDIN_FILENO, batch, out); error != 0) {
    // Rows already written are flushed before the read error, so they come out ahead of the
    // message. finish is still called on this path.
    out.flush();
    print_error(std::string("cannot read standard input: ") + std::strerror(error));
    batch.finish();
    return kExitIo;
  }
  batch.finish();
  // A differing explained figure outranks bad rows.
  if (batch.differing() > 0) return kExitExplainDiffers;
  return batch.bad_rows() > 0 ? kExitBadRows : kExitOk;
}

// --- the command line ------------------------------------------------------------

struct CommandLine {
  // Empty means --modules was not given. parse_command_line then fills in the default directory.
  std::string dir;
  modhost::BatchOptions batch;
  bool json = false;
  std::vector<std::string> words;           // the verb and its arguments
  // Each occurrence of a verb-specific option, kept so options_fit can check them once the verb is
  // known.
  std::vector<std::string_view> for_verbs;  // the options given that belong to some verbs
};

// The options that belong to some verbs, and those verbs.
constexpr struct {
  // verbs is matched by substring and also quoted in the error message. For example, --json with
  // batch fails because "explain" does not contain "batch", which prints "--json is an option of
  // explain, not of batch".
  std::string_view option, verbs;
} kVerbOptions[] = {
    {"--table", "batch"},
    {"--explain", "batch"},
    {"--json", "explain"},
    {"--strict", "call, batch and explain"},
};

// An option of other verbs is a usage error, not ignored.
bool options_fit(const CommandLine& c, const std::string& verb) {
  // Reports only the first option that does not fit the verb.
  for (const std::string_view given : c.for_verbs)
    for (const auto& o : kVerbOptions)
      if (o.option == given && o.verbs.find(verb) == std::string_view::npos) {
        print_error(std::string(given) + " is an option of " + std::string(o.verbs) + ", not of " +
                    verb + " (see --help)");
        return false;
      }
  return true;
}

// Options may stand anywhere before "--": no date value or basis starts with
// two dashes, and a single dash starts a negative date value.
// Returns -1 when the command line is taken, else the exit status.
int parse_command_line(int argc, char** argv, CommandLine& c) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // After "--" every argument is a word. Before it, the only single-dash options are -h and -V,
    // so "-3" stays a word, a negative date value.
    const bool option = !options_done && (a.rfind("--", 0) == 0 || a == "-h" || a == "-V");
    if (!option) {
      c.words.emplace_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      // Help and version return at once, so any arguments after them are never checked.
      out.put(kHelp);
      return kExitOk;
    } else if (a == "--version" || a == "-V") {
      out.put(std::string("modhost ") + dmcore::kVersion + "\n");
      return kExitOk;
    } else if (a == "--table" || a == "--strict" || a == "--json" || a == "--explain") {
      // The flags accumulate, so repeating an option does nothing more, though each repeat is
      // still recorded in for_verbs.
      c.batch.table |= a == "--table";
      c.batch.strict |= a == "--strict";
      c.json |= a == "--json";
      c.batch.explain |= a == "--explain";
      c.for_verbs.push_back(a);
    } else if (a == "--modules" || a.rfind("--modules=", 0) == 0) {
      // The separate form takes the next argument. When none is left, ++i reaches argc.
      if (a == "--modules" && ++i == argc) {
        print_error("--modules needs a directory");
        return kExitUsage;
      }
      // 10 is the length of "--modules=", so "--modules=/x" gives "/x". A later --modules replaces
      // an earlier one.
      c.dir = a == "--modules" ? argv[i] : std::string(a.substr(10));
      if (c.dir.empty()) {
        print_error("--modules needs a directory, not an empty text");
        return kExitUsage;
      }
    } else {
      print_error("unknown option " + escaped(a) + " (see --help)");
      return kExitUsage;
    }
  }
  // Reached only when neither help nor version was asked for.
  if (c.words.empty()) {
    err.put(kHelp);
    return kExitUsage;
  }
  if (c.dir.empty()) {
    std::string error;
    c.dir = dmcore::default_module_dir(error);
    if (c.dir.empty()) {
      print_error(error);
      return kExitUsage;
    }
  }
  // -1 cannot be mistaken for an exit status, since every status is 0 or more.
  return -1;
}

int run(int argc, char** argv) {
  CommandLine c;
  if (const int status = parse_command_line(argc, argv, c); status >= 0) return status;

  // Installed before any module is loaded. The handler flushes the output written so far, reports
  // the code, and leaves with _Exit, so finish and the destructors do not run.
  dmcore::process_runtime().on_xexit([](std::int32_t code, std::int32_t) {
    out.flush();
    print_error("a module ended processing (xexit code " + std::to_string(code) +
                (code == mcn::kExitNoMemory ? ": out of host memory)" : ")"));
    std::_Exit(kExitHostEnded);
  });

  // The verb is checked before options_fit, so an unknown verb gets its own message rather than an
  // option mismatch.
  const std::string verb = c.words[0];
  const std::vector<std::string> args(c.words.begin() + 1, c.words.end());
  if (verb != "call" && verb != "batch" && verb != "explain" && verb != "inspect") {
    print_error("unknown verb " + escaped(verb) + " (see --help)");
    return kExitUsage;
  }
  if (!options_fit(c, verb)) return kExitUsage;
  // inspect opens its modules itself, from names or the directory, and never needs a function
  // name.
  if (verb == "inspect") return run_inspect(c.dir, args);
  if (args.empty()) {
    print_error(verb + " needs a function name (see --help)");
    return kExitUsage;
  }
  if (verb == "batch" && args.size() != 1) {
    print_error("batch takes one function name and reads its rows from standard input");
    return kExitUsage;
  }

  // The directory is loaded only for call, batch and explain. Notices are reported but do not stop
  // the run.
  const dmcore::Registry registry = dmcore::open_directory(c.dir);
  for (const std::string& notice : dmcore::notices(registry)) print_error(notice);
  const dmcore::Function* f = find_function(registry, args[0], c.dir);
  if (f == nullptr) return kExitUsage;
  // args[0] is the function name; the rest are the function's own arguments.
  if (verb == "explain")
    return run_explain(*f, std::vector<std::string>(args.begin() + 1, args.end()), c.json,
                       c.batch.strict);
  if (verb == "call")
    return run_call(*f, std::vector<std::string>(args.begin() + 1, args.end()), c.batch.strict);
  // Batch receives table, strict and explain together in BatchOptions.
  return run_batch(*f, c.batch);
}

}  // namespace

// Standard descriptors are secured before anything can open a file. finish then checks that
// standard output took everything, which the global's destructor alone would not report.
int main(int argc, char** argv) {
  hold_standard_descriptors();
  return finish(run(argc, argv));
}
