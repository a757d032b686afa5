/*
 * Keeps the project and view that GenerateMakefile writes from in two file-scope pointers:
 * WritingFromView sets both, its destructor clears both, and FindWrittenView answers only for that
 * project.
 */
#include "makefile/written_view.h"

namespace {

// Set only while GenerateMakefile writes.
const Project *writing_project = nullptr;
const BuildView *writing_view = nullptr;

}  // namespace

WritingFromView::WritingFromView(const Project *project, const BuildView *view) {
  writing_project = project;
  writing_view = view;
}

WritingFromView::~WritingFromView() {
  writing_project = nullptr;
  writing_view = nullptr;
}

const BuildView *FindWrittenView(const Project *project) {
  return project != nullptr && project == writing_project ? writing_view : nullptr;
}
