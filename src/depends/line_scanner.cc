#include "depends/line_scanner.h"

pcre *fortran_required_regex = nullptr;
pcre *fortran_provided_regex = nullptr;
pcre *fortran_submodule_regex = nullptr;
pcre *fortran_included_regex = nullptr;
pcre *cpp_included_regex = nullptr;

void CompileDependencyPatterns() {}
int DependencyPatternsReady() { return 0; }
char *RegexCheckLine(const char *, pcre *, const char *) { return nullptr; }
TextList SplitLineStatements(const char *) { return nullptr; }
int ClassifyStatement(const char *, StatementInfo *info) {
  if (info) *info = StatementInfo{STATEMENT_NONE, nullptr, nullptr};
  return STATEMENT_NONE;
}
void ClearStatementInfo(StatementInfo *) {}
