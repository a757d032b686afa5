// Fuzz target: the pure Fortran line scanner. The input is handed on line by
// line as the scanner reads a source (SourceLineReader, in free form, in
// fixed form and as the preprocessor's output): every statement of every
// line is classified, and every pattern is also run on the raw line (each
// form also with OpenMP conditional lines read as statements). Lines
// that are not continued come in pieces of at most DEPENDS_LINE_PIECE
// characters, exactly as the input cut at its line ends.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "depends/line_scanner.h"
#include "fuzz_util.h"

namespace {

// True when `text` is not empty and every byte is one of `allowed` or a lower
// case letter or digit.
bool IsLowerName(const char *text, const char *allowed) {
  if (!text || !*text) return false;
  for (const char *p = text; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr(allowed, *p))) return false;
  return true;
}

// The shape of what each kind records (see StatementKind).
void CheckInfo(const StatementInfo &info) {
  switch (info.kind) {
    case STATEMENT_USE:
    case STATEMENT_MODULE:
      VRFUZZ_CHECK(IsLowerName(info.name, "_"));
      break;
    case STATEMENT_SUBMODULE: {
      // SUBMODULE (a:p) s requires a:p and provides a:s: the first ancestor
      // and the submodule's own name.
      VRFUZZ_CHECK(IsLowerName(info.parent, "_:"));
      const char *colon = strchr(info.parent, ':');
      size_t ancestor = colon ? static_cast<size_t>(colon - info.parent) : strlen(info.parent);
      VRFUZZ_CHECK(strncmp(info.name, info.parent, ancestor) == 0 && info.name[ancestor] == ':');
      VRFUZZ_CHECK(IsLowerName(info.name + ancestor + 1, "_"));
      break;
    }
    case STATEMENT_INCLUDE:
      VRFUZZ_CHECK(info.name && info.name[0] != '\0');
      break;
    default:
      break;
  }
}

void ScanPiece(const char *piece) {
  TextList statements = SplitLineStatements(piece);
  for (TextNode *node = statements; node; node = node->next) {
    VRFUZZ_CHECK(node->text != nullptr);
    VRFUZZ_CHECK(strlen(node->text) >= 4);
    StatementInfo info = {};
    int kind = ClassifyStatement(node->text, &info);
    VRFUZZ_CHECK(kind >= STATEMENT_NONE && kind <= STATEMENT_INCLUDE);  // never a system header
    VRFUZZ_CHECK(kind == info.kind);
    if (kind == STATEMENT_NONE) VRFUZZ_CHECK(info.name == nullptr && info.parent == nullptr);
    if (kind != STATEMENT_SUBMODULE) VRFUZZ_CHECK(info.parent == nullptr);
    CheckInfo(info);
    ClearStatementInfo(&info);
    VRFUZZ_CHECK(info.kind == STATEMENT_NONE && info.name == nullptr && info.parent == nullptr);
  }
  ClearSimpleNodes(statements);

  static const struct {
    pcre **pattern;
    const char *group;
  } kPatterns[] = {
      {&fortran_required_regex, "module"},
      {&fortran_provided_regex, "module"},
      {&fortran_submodule_regex, "parentmodule"},
      {&fortran_submodule_regex, "submodule"},
      {&fortran_included_regex, "include"},
  };
  for (const auto &entry : kPatterns) free(RegexCheckLine(piece, *entry.pattern, entry.group));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  CompileDependencyPatterns();
  VRFUZZ_CHECK(DependencyPatternsReady());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const struct {
    int form;
    bool markers;
    bool openmp;
  } kReadings[] = {{SOURCE_FORM_FREE, false, false}, {SOURCE_FORM_FIXED, false, false},
                   {SOURCE_FORM_FREE, true, false},  {SOURCE_FORM_FREE, false, true},
                   {SOURCE_FORM_FIXED, false, true}};
  for (const auto &reading : kReadings) {
    SourceLineReader reader;
    StartSourceLines(&reader, text, size, reading.form, reading.markers, reading.openmp);
    std::string line, marker;
    size_t lines = 0;
    while (NextSourceLine(&reader, &line, &marker)) {
      VRFUZZ_CHECK(!line.empty());
      VRFUZZ_CHECK(marker.empty() || (reading.markers && marker[0] == '#'));
      for (const std::string &passed : reader.passed_markers) VRFUZZ_CHECK(passed[0] == '#');
      reader.passed_markers.clear();
      ScanPiece(line.c_str());
      // Every line handed on holds at least one byte of the input.
      VRFUZZ_CHECK(++lines <= size);
    }
  }
  return 0;
}
