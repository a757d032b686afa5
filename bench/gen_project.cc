// gen_project: writes a synthetic Fortran project for timing vrprjtk.
//
//   gen_project [options] N SEED OUTDIR
//
// N is the number of compiled sources (Fortran modules, submodules, C sources
// and the main program); include files come on top. The same N, SEED and
// options always give the same tree, byte for byte: the generator draws from
// its own pseudo-random generator, never from the C++ library's
// distributions, whose results differ between library versions.
//
// What the tree holds:
// - modules m00000 ... in a random dependency graph: every module of chain
//   level L > 0 uses one module of level L - 1 and up to three older ones, so
//   the longest USE chain is exactly the requested depth. Dependencies always
//   point to older modules, so the graph has no cycles.
// - each module is free-form .f90, preprocessed .F90 (its chain USE stands
//   under #ifdef BENCH_FEATURE, with a different USE in the #else branch) or
//   fixed-form .f (upper case, continuation lines, C comments).
// - submodules (one per chosen parent module) implementing a module function
//   that the parent declares.
// - C sources, each called by one module through ISO_C_BINDING.
// - include files, each included by one or more modules of one folder.
// - main.f90, which calls into the newest modules, some submodule functions
//   and some C-bound functions and prints one checksum.
// - bench.prj as the IDE writes it (backslash paths, "-"/"+" folder states,
//   revision 2 options), plus three lists for the runner:
//   files.txt (every project file), compile_order.txt (a valid serial
//   compile order) and expected_output.txt (what the program prints).
//
// All values are integers computed at compile time through the USE chains,
// so the expected checksum is exact.

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kModulus = 9973;        // every module constant stays below this
constexpr int kTotalModulus = 1000003;  // the checksum of the main program

enum Form { kFree, kPreprocessed, kFixed };

struct Options {
  int sources = 0;
  uint64_t seed = 0;
  const char *outdir = nullptr;
  int preprocessed_pct = 10;  // .F90 share of N
  int c_pct = 5;              // C share of N
  int fixed_pct = 10;         // fixed-form .f share of N
  int submodule_pct = 5;      // submodule share of N
  int include_pct = 10;       // share of modules that INCLUDE a file
  int depth = 35;             // longest USE chain
  int per_folder = 250;       // sources per folder
  const char *name = "bench";
};

// How a USE statement is spelled; all four forms mean the same to gfortran.
enum UseStyle { kUseBare, kUseOnly, kUseColons, kUseNonIntrinsic };

struct Use {
  int module;
  UseStyle style;
};

struct Module {
  int level = 0;
  Form form = kFree;
  int folder = 0;
  std::vector<Use> uses;  // for kPreprocessed, uses[0] is the #ifdef one
  int alternative = -1;   // kPreprocessed: module used under #else, or -1
  std::vector<int> includes;
  int c_source = -1;
  int submodule = -1;
  int k = 0;  // value of the module's constant m<i>_k
};

struct Submodule {
  int parent;
  int use;  // an older module the submodule uses itself, or -1
};

struct CSource {
  int module;
  int factor;
};

struct Include {
  int folder;
  int value;
};

struct Tree {
  std::vector<Module> modules;
  std::vector<Submodule> submodules;
  std::vector<CSource> c_sources;
  std::vector<Include> includes;
  std::vector<int> main_f;  // modules whose m<i>_f main calls
  std::vector<int> main_s;  // submodule parents whose m<i>_s main calls
  int folders = 0;
};

// splitmix64: small, fast and identical everywhere.
struct Rng {
  uint64_t state;
};

uint64_t Next(Rng *rng) {
  uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A number in [0, n); n must be positive.
int Below(Rng *rng, int n) { return static_cast<int>(Next(rng) % static_cast<uint64_t>(n)); }

bool Chance(Rng *rng, int pct) { return Below(rng, 100) < pct; }

// Fisher-Yates with our own generator, so the order is the same everywhere.
void Shuffle(Rng *rng, std::vector<int> *v) {
  for (int i = static_cast<int>(v->size()) - 1; i > 0; --i) std::swap((*v)[i], (*v)[Below(rng, i + 1)]);
}

int Share(int n, int pct) { return static_cast<int>((static_cast<int64_t>(n) * pct + 50) / 100); }

std::string Num(const char *prefix, int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%05d", prefix, i);
  return buf;
}

std::string ModName(int i) { return Num("m", i); }
std::string IncName(int i) { return Num("i", i); }
std::string CName(int i) { return Num("bench_c", i); }
std::string FolderName(int f) {
  char buf[32];
  snprintf(buf, sizeof buf, "g%03d", f);
  return buf;
}

std::string Upper(std::string s) {
  for (char &c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

const char *Extension(Form form) { return form == kFree ? ".f90" : form == kPreprocessed ? ".F90" : ".f"; }

// Paths relative to the project directory, with forward slashes.
std::string ModulePath(const Tree &t, int i) {
  return "src/" + FolderName(t.modules[i].folder) + "/" + ModName(i) + Extension(t.modules[i].form);
}
std::string SubmodulePath(const Tree &t, int s) {
  int p = t.submodules[s].parent;
  return "src/" + FolderName(t.modules[p].folder) + "/" + ModName(p) + "_impl.f90";
}
std::string CPath(const Tree &t, int c) {
  return "src/" + FolderName(t.modules[t.c_sources[c].module].folder) + "/" + Num("c", c) + ".c";
}
std::string IncludePath(const Tree &t, int n) {
  return "src/" + FolderName(t.includes[n].folder) + "/" + IncName(n) + ".inc";
}

// First module index of a chain level when `count` modules share `levels` levels.
int LevelStart(int level, int count, int levels) {
  return static_cast<int>((static_cast<int64_t>(level) * count + levels - 1) / levels);
}

void BuildTree(const Options &o, Tree *t) {
  Rng rng{o.seed * 0x2545F4914F6CDD1Dull + 12345};
  int n_c = Share(o.sources, o.c_pct);
  int n_sub = Share(o.sources, o.submodule_pct);
  int n_mod = o.sources - 1 - n_c - n_sub;
  if (n_mod < 1) {
    // Not enough room: keep at least one module, then cut submodules and C.
    n_mod = 1;
    n_sub = std::min(n_sub, std::max(0, o.sources - 2));
    n_c = std::max(0, o.sources - 2 - n_sub);
  }
  n_sub = std::min(n_sub, n_mod);
  n_c = std::min(n_c, n_mod);
  int levels = std::max(1, std::min(o.depth, n_mod));
  t->modules.resize(n_mod);

  // Forms: a shuffled assignment of the requested shares.
  std::vector<int> order(n_mod);
  for (int i = 0; i < n_mod; ++i) order[i] = i;
  Shuffle(&rng, &order);
  int n_pre = std::min(Share(o.sources, o.preprocessed_pct), n_mod);
  int n_fixed = std::min(Share(o.sources, o.fixed_pct), n_mod - n_pre);
  for (int j = 0; j < n_mod; ++j)
    t->modules[order[j]].form = j < n_pre ? kPreprocessed : j < n_pre + n_fixed ? kFixed : kFree;

  // The dependency graph. A few of the oldest modules act as hubs (the
  // constants and kinds modules every real project has).
  int hubs = std::max(1, n_mod / 100);
  for (int i = 0; i < n_mod; ++i) {
    Module &m = t->modules[i];
    m.folder = i / o.per_folder;
    int level = 0;
    while (level + 1 < levels && LevelStart(level + 1, n_mod, levels) <= i) ++level;
    m.level = level;
    if (level == 0) continue;
    int prev_start = LevelStart(level - 1, n_mod, levels);
    int start = LevelStart(level, n_mod, levels);
    std::vector<int> chosen{prev_start + Below(&rng, start - prev_start)};
    int extra = Below(&rng, 4);
    for (int e = 0; e < extra; ++e) {
      int d = Chance(&rng, 30) ? Below(&rng, std::min(hubs, start)) : Below(&rng, start);
      if (std::find(chosen.begin(), chosen.end(), d) == chosen.end()) chosen.push_back(d);
    }
    for (int d : chosen) m.uses.push_back({d, static_cast<UseStyle>(Below(&rng, 4))});
    if (m.form == kPreprocessed && start > 1) {
      int alt = Below(&rng, start);
      if (alt != chosen[0]) m.alternative = alt;
    }
  }
  t->folders = (n_mod + o.per_folder - 1) / o.per_folder;

  // Include files: a module that includes one either shares the newest
  // include of its folder or starts a new one.
  std::vector<int> newest_include(t->folders, -1);
  for (int i = 0; i < n_mod; ++i) {
    Module &m = t->modules[i];
    if (!Chance(&rng, o.include_pct)) continue;
    int &inc = newest_include[m.folder];
    if (inc < 0 || Chance(&rng, 50)) {
      inc = static_cast<int>(t->includes.size());
      t->includes.push_back({m.folder, 1 + Below(&rng, 999)});
    }
    m.includes.push_back(inc);
  }

  // C sources and submodules go to distinct modules.
  std::vector<int> pick(n_mod);
  for (int i = 0; i < n_mod; ++i) pick[i] = i;
  Shuffle(&rng, &pick);
  for (int c = 0; c < n_c; ++c) {
    t->modules[pick[c]].c_source = c;
    t->c_sources.push_back({pick[c], 3 + Below(&rng, 97)});
  }
  Shuffle(&rng, &pick);
  for (int s = 0; s < n_sub; ++s) {
    int p = pick[s];
    t->modules[p].submodule = s;
    t->submodules.push_back({p, p > 0 ? Below(&rng, p) : -1});
  }

  // Module constants, as the compiler will compute them with BENCH_FEATURE
  // defined (the #ifdef branch is the chain USE, uses[0]).
  for (int i = 0; i < n_mod; ++i) {
    Module &m = t->modules[i];
    int64_t k = i + 1;
    for (const Use &u : m.uses) k += t->modules[u.module].k;
    if (m.form == kPreprocessed && m.level == 0) k += 1;  // its #ifdef constant
    for (int inc : m.includes) k += t->includes[inc].value;
    m.k = static_cast<int>(k % kModulus);
  }

  // What main calls: the newest modules, some submodules, some C callers.
  for (int i = n_mod - 1; i >= 0 && static_cast<int>(t->main_f.size()) < 8; --i) t->main_f.push_back(i);
  for (int c = 0; c < n_c && c < 4; ++c) {
    int m = t->c_sources[c].module;
    if (std::find(t->main_f.begin(), t->main_f.end(), m) == t->main_f.end()) t->main_f.push_back(m);
  }
  for (int s = 0; s < n_sub && s < 4; ++s) t->main_s.push_back(t->submodules[s].parent);
}

int CValue(const CSource &c, int index, int x) { return (x * c.factor + index) % kModulus; }

int FValue(const Tree &t, int i, int x) {
  const Module &m = t.modules[i];
  int64_t v = x + m.k;
  if (m.c_source >= 0) v += CValue(t.c_sources[m.c_source], m.c_source, x);
  return static_cast<int>(v % kModulus);
}

int SValue(const Tree &t, int parent, int x) {
  const Submodule &s = t.submodules[t.modules[parent].submodule];
  int64_t v = 2 * x + t.modules[parent].k;
  if (s.use >= 0) v += t.modules[s.use].k;
  return static_cast<int>(v % kModulus);
}

// --- writing --------------------------------------------------------------

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool MakeDir(const std::string &path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// Writes `text` to outdir/relative; false (with a message) on failure.
bool WriteText(const Options &o, const std::string &relative, const std::string &text) {
  std::string path = std::string(o.outdir) + "/" + relative;
  File f(fopen(path.c_str(), "w"));
  if (!f) {
    fprintf(stderr, "gen_project: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  if (fwrite(text.data(), 1, text.size(), f.get()) != text.size() || fflush(f.get()) != 0) {
    fprintf(stderr, "gen_project: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

void Append(std::string *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string *s, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) s->append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// One USE statement in the module's own letter case.
std::string UseLine(const Use &u, bool upper) {
  std::string name = ModName(u.module);
  std::string text;
  switch (u.style) {
    case kUseBare: text = "use " + name; break;
    case kUseOnly: text = "use " + name + ", only: " + name + "_k"; break;
    case kUseColons: text = "use :: " + name; break;
    case kUseNonIntrinsic: text = "use, non_intrinsic :: " + name + ", only: " + name + "_k"; break;
  }
  return upper ? Upper(text) : text;
}

// The module source. Fixed form writes every statement from column 7 in
// upper case and breaks long expressions with continuation lines.
std::string ModuleSource(const Tree &t, int i) {
  const Module &m = t.modules[i];
  bool fixed = m.form == kFixed;
  std::string ind = fixed ? "      " : "  ";
  std::string ind2 = fixed ? "        " : "    ";
  std::string name = ModName(i);
  auto u = [&](std::string s) { return fixed ? Upper(s) : s; };
  std::string s;
  if (fixed)
    Append(&s, "C     Generated source %d: chain level %d.\n", i, m.level);
  else
    Append(&s, "! Generated source %d: chain level %d.\n", i, m.level);
  s += (fixed ? ind : "") + u("module " + name) + "\n";
  size_t first_plain = 0;
  if (m.form == kPreprocessed) {
    s += "#ifdef BENCH_FEATURE\n";
    if (!m.uses.empty())
      s += ind + UseLine(m.uses[0], false) + "\n";
    else
      s += ind + "use, intrinsic :: iso_fortran_env, only: int32\n";
    if (m.alternative >= 0) {
      s += "#else\n";
      s += ind + UseLine({m.alternative, kUseOnly}, false) + "\n";
    }
    s += "#endif\n";
    first_plain = m.uses.empty() ? 0 : 1;
  }
  for (size_t j = first_plain; j < m.uses.size(); ++j) s += ind + UseLine(m.uses[j], fixed) + "\n";
  if (m.c_source >= 0) s += ind + u("use, intrinsic :: iso_c_binding, only: c_int") + "\n";
  s += ind + u("implicit none") + "\n";
  s += ind + u("private") + "\n";
  for (int inc : m.includes) s += ind + u("include '") + IncName(inc) + ".inc'\n";
  if (m.form == kPreprocessed) {
    // The #ifdef constant: the chain module's value, or 1 for a level-0 module.
    std::string d = m.uses.empty() ? "1" : ModName(m.uses[0].module) + "_k";
    std::string alt = m.alternative >= 0 ? ModName(m.alternative) + "_k" : "2";
    s += "#ifdef BENCH_FEATURE\n";
    s += ind + "integer, parameter :: " + name + "_d = " + d + "\n";
    s += "#else\n";
    s += ind + "integer, parameter :: " + name + "_d = " + alt + "\n";
    s += "#endif\n";
  }
  // The constant: mod(i + 1 + the used constants + the include values, 9973).
  std::string cont = fixed ? "     &  " : ind2;
  std::string tail = fixed ? "" : " &";
  s += ind + u("integer, parameter, public :: " + name + "_k = mod(") + std::to_string(i + 1) + tail + "\n";
  if (m.form == kPreprocessed) s += cont + "+ " + name + "_d" + tail + "\n";
  for (size_t j = first_plain; j < m.uses.size(); ++j)
    s += cont + u("+ " + ModName(m.uses[j].module) + "_k") + tail + "\n";
  for (int inc : m.includes) s += cont + u("+ " + IncName(inc) + "_n") + tail + "\n";
  s += cont + ", " + std::to_string(kModulus) + ")\n";
  s += ind + u("public :: " + name + "_f") + "\n";
  if (m.c_source >= 0) {
    std::string c = CName(m.c_source);
    s += ind + u("interface") + "\n";
    s += ind2 + u("function " + c + "(x) bind(c, name='") + c + "')\n";
    s += ind2 + u("  import :: c_int") + "\n";
    s += ind2 + u("  integer(c_int), value :: x") + "\n";
    s += ind2 + u("  integer(c_int) :: " + c) + "\n";
    s += ind2 + u("end function " + c) + "\n";
    s += ind + u("end interface") + "\n";
  }
  if (m.submodule >= 0) {
    s += ind + u("public :: " + name + "_s") + "\n";
    s += ind + u("interface") + "\n";
    s += ind2 + u("module function " + name + "_s(x) result(y)") + "\n";
    s += ind2 + u("  integer, intent(in) :: x") + "\n";
    s += ind2 + u("  integer :: y") + "\n";
    s += ind2 + u("end function " + name + "_s") + "\n";
    s += ind + u("end interface") + "\n";
  }
  s += (fixed ? ind : "") + u("contains") + "\n";
  s += ind + u("function " + name + "_f(x) result(y)") + "\n";
  s += ind2 + u("integer, intent(in) :: x") + "\n";
  s += ind2 + u("integer :: y") + "\n";
  if (m.c_source >= 0)
    s += ind2 + u("y = mod(x + " + name + "_k + " + CName(m.c_source) + "(x), ") + std::to_string(kModulus) + ")\n";
  else
    s += ind2 + u("y = mod(x + " + name + "_k, ") + std::to_string(kModulus) + ")\n";
  s += ind + u("end function " + name + "_f") + "\n";
  s += (fixed ? ind : "") + u("end module " + name) + "\n";
  return s;
}

std::string SubmoduleSource(const Tree &t, int k) {
  const Submodule &sm = t.submodules[k];
  std::string parent = ModName(sm.parent);
  std::string s = "! Generated submodule of " + parent + ".\n";
  s += "submodule (" + parent + ") " + parent + "_impl\n";
  if (sm.use >= 0) s += "  use " + ModName(sm.use) + ", only: " + ModName(sm.use) + "_k\n";
  s += "  implicit none\ncontains\n";
  s += "  module function " + parent + "_s(x) result(y)\n";
  s += "    integer, intent(in) :: x\n    integer :: y\n";
  s += "    y = mod(2 * x + " + parent + "_k";
  if (sm.use >= 0) s += " + " + ModName(sm.use) + "_k";
  s += ", " + std::to_string(kModulus) + ")\n";
  s += "  end function " + parent + "_s\n";
  s += "end submodule " + parent + "_impl\n";
  return s;
}

std::string CSourceText(const Tree &t, int c) {
  std::string s;
  Append(&s, "/* Generated C source %d, called from %s through ISO_C_BINDING. */\n", c,
         ModName(t.c_sources[c].module).c_str());
  Append(&s, "int %s(int x) { return (x * %d + %d) %% %d; }\n", CName(c).c_str(), t.c_sources[c].factor, c,
         kModulus);
  return s;
}

// Include files are read in the form of the source that includes them, so
// they hold one statement that is valid in both forms (from column 7).
std::string IncludeText(const Tree &t, int n) {
  std::string s;
  Append(&s, "      integer, parameter :: %s_n = %d\n", IncName(n).c_str(), t.includes[n].value);
  return s;
}

std::string MainSource(const Tree &t) {
  std::string s = "! Generated main program: one checksum over the whole USE graph.\nprogram bench_main\n";
  for (int m : t.main_f) s += "  use " + ModName(m) + ", only: " + ModName(m) + "_f\n";
  for (int m : t.main_s) s += "  use " + ModName(m) + ", only: " + ModName(m) + "_s\n";
  s += "  implicit none\n  integer :: total\n  total = 0\n";
  for (int m : t.main_f)
    s += "  total = mod(total + " + ModName(m) + "_f(1), " + std::to_string(kTotalModulus) + ")\n";
  for (int m : t.main_s)
    s += "  total = mod(total + " + ModName(m) + "_s(1), " + std::to_string(kTotalModulus) + ")\n";
  s += "  print '(a,i0)', 'bench checksum ', total\nend program bench_main\n";
  return s;
}

int Checksum(const Tree &t) {
  int64_t total = 0;
  for (int m : t.main_f) total = (total + FValue(t, m, 1)) % kTotalModulus;
  for (int m : t.main_s) total = (total + SValue(t, m, 1)) % kTotalModulus;
  return static_cast<int>(total);
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string JsonEscape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void FileEntry(std::string *s, const std::string &path, bool enabled, bool last, const char *indent) {
  *s += indent;
  *s += "{ \"filename\": \"" + JsonEscape(Backslashed(path)) + "\"";
  if (enabled) *s += ", \"enabled\": 1";
  *s += last ? " }\n" : " },\n";
}

// The project file in the layout the IDE writes: a "-Sources" folder (open in
// the IDE's tree) with one closed "+gNNN" subfolder per group and main.f90.
std::string ProjectFile(const Options &o, const Tree &t, std::vector<std::string> *files) {
  std::vector<std::vector<std::pair<std::string, bool>>> folder_files(t.folders);
  for (size_t i = 0; i < t.modules.size(); ++i)
    folder_files[t.modules[i].folder].push_back({ModulePath(t, static_cast<int>(i)), true});
  for (size_t k = 0; k < t.submodules.size(); ++k)
    folder_files[t.modules[t.submodules[k].parent].folder].push_back({SubmodulePath(t, static_cast<int>(k)), true});
  for (size_t c = 0; c < t.c_sources.size(); ++c)
    folder_files[t.modules[t.c_sources[c].module].folder].push_back({CPath(t, static_cast<int>(c)), true});
  for (size_t n = 0; n < t.includes.size(); ++n)
    folder_files[t.includes[n].folder].push_back({IncludePath(t, static_cast<int>(n)), false});

  std::string s = "{\n";
  s += "  \"Name\": \"" + std::string(o.name) + " (" + o.name + ")\",\n";
  s += "  \"Layout\": { \"Main\": 70, \"Panels\": [] },\n";
  s += "  \"Root\": {\n    \"Folders\": [\n      {\n        \"Name\": \"-Sources\",\n        \"Folders\": [\n";
  for (int f = 0; f < t.folders; ++f) {
    auto &list = folder_files[f];
    std::sort(list.begin(), list.end());
    s += "          {\n            \"Name\": \"+" + FolderName(f) + "\",\n            \"Files\": [\n";
    for (size_t j = 0; j < list.size(); ++j) {
      FileEntry(&s, list[j].first, list[j].second, j + 1 == list.size(), "              ");
      files->push_back(list[j].first);
    }
    s += f + 1 == t.folders ? "            ]\n          }\n" : "            ]\n          },\n";
  }
  s += "        ],\n        \"Files\": [\n";
  s += "          { \"filename\": \"src\\\\main.f90\", \"enabled\": 1, \"open\": \"true\", \"panel\": 0 }\n";
  files->push_back("src/main.f90");
  s += "        ]\n      }\n    ]\n  },\n";
  s += R"JSON(  "Options": {
    "Revision": 2,
    "Type": 0,
    "Architecture": 0,
    "Windows GUI": "false",
)JSON";
  s += "    \"Target\": \"" + std::string(o.name) + "\",\n";
  s += R"JSON(    "File Options": {
      "Build Directory": "build",
      "Module Directory": "modules",
      "Library Directories": ["Default Library Directory"],
      "Include Directories": ["Default Include Directory"]
    },
    "Compiler Options": { "Fortran Flags": "-DBENCH_FEATURE", "C Flags": "", "Link Flags": "" },
    "Linker Options": {
      "Static Linking Mode": 0, "Build Import Library": "true", "Link LAPACK": 0, "Link MPI Library": "false"
    },
    "Build Options": { "Makefile": "Makefile", "Auto Makefile": "true", "Auto Management": "true" },
    "Launch Options": {
      "Command Line Arguments": "", "Working Directory": "", "Executable": "",
      "Keep Console": "true", "Build Before Launch": "true", "Launch Using MPI": "false"
    },
    "Code Generation Options": {
      "Processor": "generic", "CPU Specific": "false", "Debugging": "false", "Profiling": "false",
      "Aggressive Loops": "false", "Link Time Optimization": "false", "Optimization Mode": 0,
      "Memory Model": "Default (small)"
    },
    "Fortran Options": {
      "Enforce Standard": "", "Line Length": 0, "Default Double for Real": "false",
      "Cray Pointers": "false", "Runtime Diagnostics": "false", "Use C Preprocessor": "false",
      "Enable OpenMP": "false", "Enable Coarrays": "false", "Initialize Variables to Zero": "false",
      "Floating Point Exception Trap": 0, "Disable Floating Point Exception Warnings": 0
    }
  }
}
)JSON";
  return s;
}

bool WriteTree(const Options &o, const Tree &t) {
  if (!MakeDir(o.outdir) || !MakeDir(std::string(o.outdir) + "/src")) {
    fprintf(stderr, "gen_project: cannot create %s: %s\n", o.outdir, strerror(errno));
    return false;
  }
  for (int f = 0; f < t.folders; ++f)
    if (!MakeDir(std::string(o.outdir) + "/src/" + FolderName(f))) {
      fprintf(stderr, "gen_project: cannot create a folder in %s: %s\n", o.outdir, strerror(errno));
      return false;
    }
  int n_mod = static_cast<int>(t.modules.size());
  std::string order;
  for (size_t c = 0; c < t.c_sources.size(); ++c) {
    if (!WriteText(o, CPath(t, static_cast<int>(c)), CSourceText(t, static_cast<int>(c)))) return false;
    order += CPath(t, static_cast<int>(c)) + "\n";
  }
  for (size_t n = 0; n < t.includes.size(); ++n)
    if (!WriteText(o, IncludePath(t, static_cast<int>(n)), IncludeText(t, static_cast<int>(n)))) return false;
  for (int i = 0; i < n_mod; ++i) {
    if (!WriteText(o, ModulePath(t, i), ModuleSource(t, i))) return false;
    order += ModulePath(t, i) + "\n";
  }
  for (size_t k = 0; k < t.submodules.size(); ++k) {
    if (!WriteText(o, SubmodulePath(t, static_cast<int>(k)), SubmoduleSource(t, static_cast<int>(k)))) return false;
    order += SubmodulePath(t, static_cast<int>(k)) + "\n";
  }
  if (!WriteText(o, "src/main.f90", MainSource(t))) return false;
  order += "src/main.f90\n";

  std::vector<std::string> files;
  std::string prj = ProjectFile(o, t, &files);
  std::string list;
  for (const std::string &f : files) list += f + "\n";
  std::string expected = "bench checksum " + std::to_string(Checksum(t)) + "\n";
  return WriteText(o, std::string(o.name) + ".prj", prj) && WriteText(o, "files.txt", list) &&
         WriteText(o, "compile_order.txt", order) && WriteText(o, "expected_output.txt", expected);
}

void Usage() {
  fputs(
      "usage: gen_project [options] N SEED OUTDIR\n"
      "  N       compiled sources (modules, submodules, C sources, main program)\n"
      "  SEED    any unsigned number; the same seed gives the same tree\n"
      "  OUTDIR  created if missing; must not hold a project yet\n"
      "options (shares are percentages of N):\n"
      "  --F90 PCT         preprocessed .F90 modules (default 10)\n"
      "  --c PCT           C sources (default 5)\n"
      "  --fixed PCT       fixed-form .f modules (default 10)\n"
      "  --submodules PCT  submodules (default 5)\n"
      "  --includes PCT    share of modules that INCLUDE a file (default 10)\n"
      "  --depth D         longest USE chain (default 35)\n"
      "  --per-folder K    sources per folder (default 250)\n"
      "  --name NAME       project and target name (default bench)\n",
      stderr);
}

// Parses a non-negative decimal number no larger than `max`; false otherwise.
bool ParseNumber(const char *text, uint64_t max, uint64_t *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

bool ParseArgs(int argc, char **argv, Options *o) {
  struct Flag {
    const char *name;
    int *field;
    int min, max;
  };
  const Flag flags[] = {
      {"--F90", &o->preprocessed_pct, 0, 100}, {"--c", &o->c_pct, 0, 100},
      {"--fixed", &o->fixed_pct, 0, 100},      {"--submodules", &o->submodule_pct, 0, 100},
      {"--includes", &o->include_pct, 0, 100}, {"--depth", &o->depth, 1, 1000000},
      {"--per-folder", &o->per_folder, 1, 1000000},
  };
  std::vector<const char *> positional;
  for (int a = 1; a < argc; ++a) {
    const char *arg = argv[a];
    if (strcmp(arg, "--name") == 0 && a + 1 < argc) {
      o->name = argv[++a];
      bool plain = *o->name != 0;
      for (const char *p = o->name; *p; ++p)
        plain = plain && ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_');
      if (!plain) {
        fprintf(stderr, "gen_project: --name takes lower-case letters, digits and _\n");
        return false;
      }
      continue;
    }
    bool matched = false;
    for (const Flag &f : flags) {
      if (strcmp(arg, f.name) != 0) continue;
      uint64_t v = 0;
      if (a + 1 >= argc || !ParseNumber(argv[a + 1], static_cast<uint64_t>(f.max), &v) ||
          v < static_cast<uint64_t>(f.min)) {
        fprintf(stderr, "gen_project: %s takes a number from %d to %d\n", f.name, f.min, f.max);
        return false;
      }
      *f.field = static_cast<int>(v);
      ++a;
      matched = true;
    }
    if (matched) continue;
    if (arg[0] == '-' && arg[1] != 0) {
      fprintf(stderr, "gen_project: unknown option %s\n", arg);
      return false;
    }
    positional.push_back(arg);
  }
  if (positional.size() != 3) return false;
  uint64_t n = 0;
  if (!ParseNumber(positional[0], 99999, &n) || n < 2) {
    fprintf(stderr, "gen_project: N must be a number from 2 to 99999\n");
    return false;
  }
  if (!ParseNumber(positional[1], UINT64_MAX, &o->seed)) {
    fprintf(stderr, "gen_project: SEED must be an unsigned number\n");
    return false;
  }
  o->sources = static_cast<int>(n);
  o->outdir = positional[2];
  if (o->preprocessed_pct + o->fixed_pct > 100) {
    fprintf(stderr, "gen_project: --F90 and --fixed together exceed 100\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    Usage();
    return 2;
  }
  std::string prj = std::string(o.outdir) + "/" + o.name + ".prj";
  struct stat st;
  if (stat(prj.c_str(), &st) == 0) {
    fprintf(stderr, "gen_project: %s already exists; use a fresh directory\n", prj.c_str());
    return 1;
  }
  Tree t;
  BuildTree(o, &t);
  if (!WriteTree(o, t)) return 1;
  printf("%s: %zu modules (%d levels), %zu submodules, %zu C sources, %zu include files, 1 main program\n",
         prj.c_str(), t.modules.size(), t.modules.empty() ? 0 : t.modules.back().level + 1, t.submodules.size(),
         t.c_sources.size(), t.includes.size());
  return 0;
}
