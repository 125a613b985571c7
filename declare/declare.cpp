// declare: writes each face's static declarations of the functions from the
// core's catalogue (functions/*/module.def) at build time, so that a function
// is declared once, in its folder, and every face follows.
//
//   declare FORM [TEMPLATE] OUT
//
// A template is a file of the face's own with lines that are one marker
// (@FUNCTIONS@, ...): each is replaced by the declarations, the rest is
// copied. OUT is written only when it changes, so that nothing built from it
// is built again for nothing. Every fault ends in a message and status 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue.h"

namespace {

using dmcore::Declaration;
using Blocks = std::map<std::string, std::string>;

constexpr int kResult = 0, kCause = 1, kExplanation = 2;

std::vector<const Declaration*> declarations() {
  std::vector<const Declaration*> all;
  for (std::size_t i = 0; i < dmcore::declaration_count(); ++i)
    all.push_back(&dmcore::declaration_at(i));
  return all;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string form_name(const Declaration& d, int form) {
  return lower(d.name) + dmcore::kFormSuffixes[form];
}

std::string text(const Declaration& d, const char* argument = "") {
  return dmcore::description(d.name, argument);
}

// A description as the middle of a sentence: "the interval ... in years".
std::string phrase(const Declaration& d) {
  std::string s = text(d);
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool optional_basis(const Declaration& d) { return d.fewest <= 2; }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Quoting for each language the declarations are written in.
std::string sql_text(const std::string& s) { return "'" + replaced(s, "'", "''") + "'"; }
std::string c_text(const std::string& s) {
  return "\"" + replaced(replaced(s, "\\", "\\\\"), "\"", "\\\"") + "\"";
}
std::string python_doc(const std::string& s) {
  return replaced(replaced(s, "\\", "\\\\"), "\"\"\"", "\\\"\\\"\\\"");
}
std::string rd_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\\' || c == '%' || c == '{' || c == '}') out += '\\';
    out += c;
  }
  return out;
}

// --- PostgreSQL ----------------------------------------------------------------

struct PostgresKind {
  const char* type;
  const char* heading;
  const char* volatility;
};
constexpr PostgresKind kPostgresKinds[] = {
    {"date", "dates", "IMMUTABLE"},
    {"float8", "date values, days from 1960-01-01", "IMMUTABLE"},
    {"timestamp", "the dates of timestamps", "IMMUTABLE"},
    {"timestamptz", "the dates of timestamps with time zone in the session's TimeZone", "STABLE"},
    {"text", "date texts (yyyy-mm-dd, also with a time of day, or a date value)", "IMMUTABLE"}};

std::string postgres_arguments(const char* type, int n) {
  std::string s = std::string(type) + ", " + type;
  for (int i = 2; i < n; ++i) s += ", text";
  return s;
}

Blocks postgres_script() {
  std::string functions, comments;
  for (const PostgresKind& kind : kPostgresKinds) {
    functions += std::string("\n-- ") + kind.heading + "\n";
    for (int form : {kResult, kCause, kExplanation})
      for (const Declaration* d : declarations())
        for (int n = std::max(d->fewest, 2); n <= d->most; ++n) {
          const char* returns = form == kCause         ? "text"
                                : form == kExplanation ? "json"
                                : d->whole_days        ? "integer"
                                                       : "float8";
          functions +=
              "CREATE FUNCTION " + form_name(*d, form) + "(" + postgres_arguments(kind.type, n) +
              ") RETURNS " + returns + "\n  AS 'MODULE_PATHNAME', 'datemodules_" +
              form_name(*d, form) + "_" + kind.type + "' LANGUAGE C " + kind.volatility +
              (form == kResult ? " STRICT" : " CALLED ON NULL INPUT") + " PARALLEL SAFE;\n";
        }
  }
  for (const Declaration* d : declarations()) {
    const std::string name = d->name;
    comments +=
        "COMMENT ON FUNCTION " + form_name(*d, kResult) + "(" + postgres_arguments("date", 3) +
        ") IS " +
        sql_text(name + ": " + phrase(*d) + " under a basis (" + dmcore::bases_text(*d) + ")") +
        ";\n";
    if (optional_basis(*d))
      comments +=
          "COMMENT ON FUNCTION " + form_name(*d, kResult) + "(" + postgres_arguments("date", 2) +
          ") IS " +
          sql_text(name + ": " + phrase(*d) + " under " + dmcore::basis_name(d->left_out_basis)) +
          ";\n";
    comments += "COMMENT ON FUNCTION " + form_name(*d, kCause) + "(" +
                postgres_arguments("date", d->most) + ") IS " +
                sql_text("Why " + name + " gives no result (NULL when it gives one)") + ";\n";
    comments += "COMMENT ON FUNCTION " + form_name(*d, kExplanation) + "(" +
                postgres_arguments("date", d->most) + ") IS " +
                sql_text("How " + name + " comes to its result: the steps of the count, as json") +
                ";\n";
  }
  return {{"FUNCTIONS", functions}, {"COMMENTS", comments}};
}

std::string postgres_entries() {
  std::string s = "/* The C entries of the SQL functions, one line a function. */\n";
  for (const Declaration* d : declarations()) s += "DATEMODULES_FUNCTION(" + lower(d->name) + ")\n";
  return s;
}

// --- R -------------------------------------------------------------------------

// The forms as the R side names them to the C side.
constexpr const char* kRForms[] = {"result", "cause", "explanation"};

std::string r_signature(const Declaration& d) {
  return optional_basis(d) ? "start, end, basis = NULL" : "start, end, basis";
}

std::string r_functions() {
  std::string s =
      "# The functions of the modules, one wrapper a form: evaluate() in datemodules.R.\n"
      "# A basis left out (NULL) is left out for the module too, which takes its own\n"
      "# default.\n";
  for (const Declaration* d : declarations()) {
    s += "\n# " + text(*d) + "\n";
    for (int form : {kResult, kCause, kExplanation})
      s += form_name(*d, form) + " <- function(" + r_signature(*d) + ")\n  evaluate(\"" +
           lower(d->name) + "\", start, end, basis, \"" + kRForms[form] + "\")\n";
  }
  return s;
}

std::string r_namespace() {
  std::string exports;
  for (const Declaration* d : declarations())
    for (int form : {kResult, kCause, kExplanation}) exports += form_name(*d, form) + ",\n       ";
  return "useDynLib(datemodules, .registration = TRUE, .fixes = \"C_\")\nexport(" + exports +
         "datemodules_version, datemodules_modules)\n";
}

Blocks r_manual() {
  std::string aliases, usage, items;
  for (const Declaration* d : declarations()) {
    for (int form : {kResult, kCause, kExplanation}) {
      aliases += "\\alias{" + form_name(*d, form) + "}\n";
      usage += form_name(*d, form) + "(" + r_signature(*d) + ")\n";
    }
    items +=
        "    \\item{\\code{" + form_name(*d, kResult) + "}}{" + rd_text(text(*d)) +
        " Bases: " + rd_text(dmcore::bases_text(*d)) +
        (optional_basis(*d) ? std::string("; left out (\\code{NULL}), the module's own default, ") +
                                  dmcore::basis_name(d->left_out_basis) + "."
                            : std::string(".")) +
        "}\n";
  }
  return {{"ALIASES", aliases}, {"USAGE", usage}, {"FUNCTIONS", items}};
}

// --- Python --------------------------------------------------------------------

Blocks python_stubs() {
  std::string s;
  for (const Declaration* d : declarations()) {
    const std::string call = std::string(d->name) + "(start, end, " +
                             (optional_basis(*d) ? "[basis]" : "basis") + "): " + phrase(*d);
    s += "def " + form_name(*d, kResult) +
         "(start: Dates, end: Dates, basis: Bases = None, errors: Errors = \"coerce\") -> "
         "Result:\n    \"\"\"" +
         python_doc(call) + (d->whole_days ? ", whole-numbered" : "") + ".\"\"\"\n\n";
    s += "def " + form_name(*d, kCause) +
         "(start: Dates, end: Dates, basis: Bases = None) -> Causes:\n    \"\"\"Why " +
         form_name(*d, kResult) + " gives a missing result for these arguments.\"\"\"\n\n";
  }
  return {{"FUNCTIONS", s}};
}

Blocks spark_stubs() {
  std::string s;
  for (const Declaration* d : declarations()) {
    const char* type = d->whole_days ? "an IntegerType" : "a DoubleType";
    std::string what = text(*d);
    if (!what.empty() && what.back() == '.') what.pop_back();
    const std::string basis = optional_basis(*d) ? "BasisArgument = None" : "BasisArgument";
    s += "def " + form_name(*d, kResult) +
         "(start: DateArgument, end: DateArgument, basis: " + basis + ") -> Column:\n    \"\"\"" +
         python_doc(what) + ": " + type + " Column.\"\"\"\n\n";
    s += "def " + form_name(*d, kCause) +
         "(start: DateArgument, end: DateArgument, basis: " + basis +
         ") -> Column:\n    \"\"\"Why " + form_name(*d, kResult) +
         "'s result is null, or null when it is not.\"\"\"\n\n";
  }
  return {{"FUNCTIONS", s}};
}

Blocks polars_stubs() {
  std::string s;
  for (const Declaration* d : declarations())
    for (int form : {kResult, kCause})
      s += "def " + form_name(*d, form) +
           "(start: Dates, end: Dates, basis: Basis = None) -> pl.Expr: ...\n";
  return {{"FUNCTIONS", s}};
}

// --- LibreOffice Calc -------------------------------------------------------------

// The ends of the Calc names of each form: of its method and of the name that
// Calc shows.
constexpr const char* kCalcMethodEnds[] = {"", "Cause", "Explain"};

std::string calc_method(const Declaration& d, int form) {
  return lower(d.name) + kCalcMethodEnds[form];
}

Blocks calc_interface() {
  std::string s;
  for (const Declaration* d : declarations())
    for (int form : {kResult, kCause, kExplanation})
      s += "    any " + calc_method(*d, form) +
           "([in] com::sun::star::beans::XPropertySet options, [in] double start,\n"
           "        [in] double end, [in] any basis);\n";
  return {{"METHODS", s}};
}

std::string calc_functions() {
  std::string s = "// Made from the functions' declarations at build time.\n\n";
  s += "// The functions, by the names their methods say.\nconstexpr const char* kFunctionNames[] "
       "= {";
  for (const Declaration* d : declarations()) s += c_text(d->name) + ", ";
  s += "};\n\n// The ends of each form's method name and of the name that Calc shows.\n";
  s += "constexpr const char* kMethodEnds[] = {";
  for (const char* end : kCalcMethodEnds) s += c_text(end) + ", ";
  s += "};\nconstexpr const char* kDisplayEnds[] = {";
  for (const char* end : dmcore::kFormSuffixes) s += c_text(upper(end)) + ", ";
  s += "};\n\n// What the function wizard shows: function, argument (\"\": the function), text.\n";
  s += "constexpr Description kDescriptions[] = {\n";
  for (const Declaration* d : declarations())
    for (const char* argument : dmcore::kArgumentNames)
      s += "    {" + c_text(d->name) + ", " + c_text(argument) + ", " + c_text(text(*d, argument)) +
           "},\n";
  s += "};\n";
  return s;
}

// The methods of the add-in's class, inside it.
std::string calc_methods() {
  static const char* const kGives[] = {"Gives::kResult", "Gives::kCause", "Gives::kExplanation"};
  std::string s = "// Made from the functions' declarations at build time.\n";
  std::size_t i = 0;
  for (const Declaration* d : declarations()) {
    for (int form : {kResult, kCause, kExplanation})
      s += "Any SAL_CALL " + calc_method(*d, form) +
           "(const Reference<css::beans::XPropertySet>& options, double start, double end, "
           "const Any& basis) override {\n  return call(" +
           std::to_string(i) + ", " + kGives[form] + ", options, start, end, basis);\n}\n";
    ++i;
  }
  return s;
}

// --- Files ---------------------------------------------------------------------

bool fail(const std::string& what) {
  std::fprintf(stderr, "declare: %s\n", what.c_str());
  return false;
}

// A whole file's content; false, with errno, where it cannot be read.
bool slurp(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    errno = EIO;
    return false;
  }
  *out = s.str();
  return true;
}

bool read(const std::string& path, std::string* out) {
  return slurp(path, out) || fail(path + ": " + std::strerror(errno));
}

// The template with each marker line replaced by its block; every block once.
bool fill(const std::string& path, const Blocks& blocks, std::string* out) {
  std::string source;
  if (!read(path, &source)) return false;
  std::map<std::string, int> used;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] == '@' && line.size() > first + 2 &&
        line.back() == '@') {
      const std::string marker = line.substr(first + 1, line.size() - first - 2);
      const auto block = blocks.find(marker);
      if (block == blocks.end()) return fail(path + ": no declarations for @" + marker + "@");
      ++used[marker];
      *out += block->second;
    } else {
      *out += line + "\n";
    }
  }
  for (const auto& [marker, block] : blocks)
    if (used[marker] != 1) return fail(path + ": @" + marker + "@ must be there once");
  return true;
}

bool write(const std::string& path, const std::string& content) {
  std::string old;
  if (slurp(path, &old) && old == content) return true;
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return fail(temporary + ": " + std::strerror(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !written) {
    std::remove(temporary.c_str());
    return fail(temporary + ": cannot be written");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    return fail(path + ": " + std::strerror(errno));
  return true;
}

// A name that every face can spell: upper-case letters, digits and '_'.
bool spelled(const char* name) {
  if (!(*name >= 'A' && *name <= 'Z')) return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
  return true;
}

struct Form {
  const char* name;
  std::function<Blocks()> blocks;        // with a template
  std::function<std::string()> content;  // without one
};

}  // namespace

int main(int argc, char** argv) {
  const Form forms[] = {
      {"postgres-script", postgres_script, nullptr},
      {"postgres-entries", nullptr, postgres_entries},
      {"r-functions", nullptr, r_functions},
      {"r-namespace", nullptr, r_namespace},
      {"r-manual", r_manual, nullptr},
      {"python-stubs", python_stubs, nullptr},
      {"spark-stubs", spark_stubs, nullptr},
      {"polars-stubs", polars_stubs, nullptr},
      {"calc-interface", calc_interface, nullptr},
      {"calc-functions", nullptr, calc_functions},
      {"calc-methods", nullptr, calc_methods},
  };
  for (const Declaration* d : declarations())
    if (!spelled(d->name)) {
      fail(std::string("a function name of upper-case letters, digits and '_', not ") + d->name);
      return 1;
    }
  for (const Form& form : forms) {
    if (argc < 2 || std::strcmp(argv[1], form.name) != 0) continue;
    const int wanted = form.blocks ? 4 : 3;
    if (argc != wanted) {
      fail(std::string("usage: declare ") + form.name + (form.blocks ? " TEMPLATE" : "") + " OUT");
      return 1;
    }
    std::string out;
    if (form.blocks ? !fill(argv[2], form.blocks(), &out) : (out = form.content(), false)) return 1;
    return write(argv[argc - 1], out) ? 0 : 1;
  }
  std::string names;
  for (const Form& form : forms) names += std::string(" ") + form.name;
  fail("usage: declare FORM [TEMPLATE] OUT; the forms:" + names);
  return 1;
}
