#pragma once
// The build view a makefile is being written from. GenerateMakefile reads
// the view once and then writes each section through the operations that
// name it (GeneratePrelude, GenerateDependencies, GenerateClean,
// GenerateTarget); they find the view here instead of reading it again.
// Called alone, they read a view of their own.

struct BuildView;
struct Project;

// Makes `view` the one `project`'s makefile is written from until the
// object goes out of scope. Main thread only; one at a time.
class WritingFromView {
 public:
  WritingFromView(const Project *project, const BuildView *view);
  ~WritingFromView();
  WritingFromView(const WritingFromView &) = delete;
  WritingFromView &operator=(const WritingFromView &) = delete;
};

// The view `project`'s makefile is being written from, or null.
const BuildView *FindWrittenView(const Project *project);
