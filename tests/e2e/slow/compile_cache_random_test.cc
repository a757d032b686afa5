// The compile cache against builds without it, through the real vrprjtk,
// wmake, gfortran and gcc: after random edits of a generated project of 300
// sources, a fresh copy built from the cache has the program, every object
// and every module file of a fresh copy built without it. A test of the
// slow program: the sanitizer stage leaves it out.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/cache_sequence_fixture.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::CacheSequenceTest;
using vrtest::ReadFile;
using vrtest::RunResult;

// Random edits of every kind that keeps the program valid, two a step, each
// step built three ways: in place with the cache, a fresh copy with the cache (hits
// for everything the edits left alone), a fresh copy without it. The seed
// is fixed; the steps are few, as each costs a clean build.
TEST_F(CacheSequenceTest, RandomEditsBuildFromTheCacheLikeWithoutIt) {
  const std::string generator = vrtest::GeneratorPath();
  RunResult generated = vrtest::Run({generator, "--F90", "5", "300", "31", Path("p")});
  ASSERT_EQ(0, generated.exit_code) << generated.out << generated.err;
  std::vector<std::string> names = {"bench.prj"}, constants, includes, c_sources;
  {
    std::ifstream list(Path("p/files.txt"));
    for (std::string line; std::getline(list, line);) {
      names.push_back(line);
      const std::string text = ReadFile(Path("p/" + line));
      const std::string extension = line.substr(line.rfind('.') + 1);
      if (text.find("_k = mod(") != std::string::npos && extension == "f90") constants.push_back(line);
      if (extension == "inc") includes.push_back(line);
      if (extension == "c") c_sources.push_back(line);
    }
  }
  ASSERT_GT(constants.size(), 50u);
  ASSERT_GT(includes.size(), 3u);
  ASSERT_GT(c_sources.size(), 3u);
  const std::string store = Path("store");
  RunResult first = Toolkit("p", "build", "bench.prj", store);
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  EXPECT_EQ(0u, Hits(first));

  std::mt19937 random(31);
  auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto pick = [&](const std::vector<std::string> &from) { return from[below(from.size())]; };
  // The texts before the edits of earlier steps, for the undo.
  std::vector<std::pair<std::string, std::string>> undo;
  auto edit = [&](const std::string &name, const std::function<void(std::string *)> &change) {
    std::string text = ReadFile(Path("p/" + name));
    undo.emplace_back(name, text);
    change(&text);
    ASSERT_TRUE(vrtest::WriteFile(Path("p/" + name), text));
  };
  // Replaces the number after `marker` with a new one.
  auto renumber = [&](std::string *text, const std::string &marker) {
    const size_t at = text->find(marker);
    if (at == std::string::npos) return;
    const size_t from = at + marker.size(), to = text->find_first_not_of("0123456789", from);
    text->replace(from, to - from, std::to_string(1 + below(9000)));
  };
  struct Kind {
    const char *what;
    std::function<void()> apply;
  };
  const std::vector<Kind> kinds = {
      {"a module's constant changed (its users compile)",
       [&] { edit(pick(constants), [&](std::string *text) { renumber(text, "_k = mod("); }); }},
      {"a comment added to a module (it alone compiles)",
       [&] { edit(pick(constants), [](std::string *text) { *text += "! a comment\n"; }); }},
      {"an INCLUDE file's value changed",
       [&] { edit(pick(includes), [&](std::string *text) { renumber(text, "_n = "); }); }},
      {"a C source changed", [&] { edit(pick(c_sources), [&](std::string *text) { renumber(text, "% "); }); }},
      {"the -D flag of every Fortran compile switched",
       [&] {
         edit("bench.prj", [](std::string *text) {
           const size_t at = text->find("\"-DBENCH_FEATURE\"");
           if (at != std::string::npos)
             text->replace(at, 17, "\"\"");
           else
             text->replace(text->find("\"Fortran Flags\": \"\""), 19, "\"Fortran Flags\": \"-DBENCH_FEATURE\"");
         });
       }},
      {"the last edit undone (what it read before is in the store)",
       [&] {
         if (undo.empty()) return;
         const auto last = undo.back();
         undo.pop_back();
         ASSERT_TRUE(vrtest::WriteFile(Path("p/" + last.first), last.second));
       }},
  };
  // Every kind once in a random order (the flag switched back at the end),
  // two edits a step.
  std::vector<size_t> order;
  for (size_t i = 0; i < kinds.size(); i++) order.push_back(i);
  std::shuffle(order.begin(), order.end(), random);
  order.push_back(4);
  for (size_t step = 0; step * 2 < order.size(); step++) {
    std::string what = "step " + std::to_string(step) + ":";
    for (size_t i = step * 2; i < order.size() && i < step * 2 + 2; i++) {
      what += std::string(" ") + kinds[order[i]].what + ";";
      kinds[order[i]].apply();
    }
    SCOPED_TRACE(what);
    RunResult in_place = Toolkit("p", "build", "bench.prj", store);
    ASSERT_EQ(0, in_place.exit_code) << in_place.out << in_place.err;
    Copy("p", "cached", names);
    RunResult cached = Toolkit("cached", "build", "bench.prj", store);
    ASSERT_EQ(0, cached.exit_code) << cached.out << cached.err;
    EXPECT_GT(Hits(cached), 250u) << cached.out;
    Copy("p", "plain", names);
    RunResult plain = Toolkit("plain", "build", "bench.prj", "");
    ASSERT_EQ(0, plain.exit_code) << plain.out << plain.err;
    EXPECT_EQ(0u, Hits(plain));
    const auto expected = Outputs("plain", "bench");
    ASSERT_GT(expected.size(), 550u);
    EXPECT_EQ(std::vector<std::string>{}, Differing(expected, Outputs("cached", "bench")));
    EXPECT_EQ(std::vector<std::string>{}, Differing(expected, Outputs("p", "bench")));
    EXPECT_EQ(vrtest::Run({Path("plain/bench")}).out, vrtest::Run({Path("cached/bench")}).out);
    if (HasFailure()) return;
  }
}

}  // namespace
