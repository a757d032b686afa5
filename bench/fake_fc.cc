// fake_fc: a stand-in for gfortran and gcc in the make tool's benchmarks.
//   fake_fc [-c] -o OUT [-JDIR] [other flags] [SOURCE]
// Creates OUT (empty) and, for a Fortran compile, the module files the
// source declares in DIR (NAME.mod, PARENT@NAME.smod, and NAME.smod for a
// module with separate module procedures), as the compiler would. It never
// reads objects or links anything: the make tool's own work is what the
// benchmark times (bench/run.sh, the relink figure).

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Touch(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Word(const std::string &text, size_t *at) {
  while (*at < text.size() && isspace(static_cast<unsigned char>(text[*at]))) ++*at;
  size_t start = *at;
  while (*at < text.size() && (isalnum(static_cast<unsigned char>(text[*at])) || text[*at] == '_')) ++*at;
  return text.substr(start, *at - start);
}

}  // namespace

int main(int argc, char **argv) {
  std::string out, source, module_dir = ".";
  bool compile = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, "-c") == 0) {
      compile = true;
    } else if (strcmp(arg, "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (strncmp(arg, "-J", 2) == 0) {
      module_dir = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : ".");
    } else if (arg[0] != '-') {
      source = arg;
    }
  }
  if (out.empty()) return 1;
  Touch(out);
  if (!compile || source.empty()) return 0;
  std::string extension = source.substr(source.find_last_of('.') + 1);
  if (extension == "c") return 0;
  FILE *file = fopen(source.c_str(), "r");
  if (!file) return 1;
  char line[4096];
  std::string module;
  bool separate = false;
  while (fgets(line, sizeof line, file)) {
    std::string text = Lower(line);
    if (extension == "f" && (text[0] == 'c' || text[0] == '*' || text[0] == '!')) continue;
    size_t at = 0;
    std::string first = Word(text, &at);
    if (first == "module") {
      std::string name = Word(text, &at);
      if (name == "procedure" || name == "function" || name == "subroutine") {
        separate = true;
      } else if (!name.empty()) {
        module = name;
        Touch(module_dir + "/" + name + ".mod");
      }
    } else if (first == "submodule") {
      size_t open = text.find('('), close = text.find(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      size_t p = open + 1;
      std::string parent = Word(text, &p);
      size_t q = close + 1;
      std::string name = Word(text, &q);
      if (!parent.empty() && !name.empty()) Touch(module_dir + "/" + parent + "@" + name + ".smod");
    } else if (first == "interface" || first == "pure" || first == "elemental" || first == "recursive") {
      if (text.find("module function") != std::string::npos ||
          text.find("module subroutine") != std::string::npos)
        separate = true;
    }
  }
  fclose(file);
  if (separate && !module.empty()) Touch(module_dir + "/" + module + ".smod");
  return 0;
}
