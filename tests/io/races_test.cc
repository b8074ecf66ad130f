// races_test.cc - several runs on one output name at once, and runs killed outright.
//
// Outputs are written under a private name and renamed when complete, so whatever the timing:
// the output's name holds either what it held before or one whole output, never a mix or a
// prefix; without -f exactly one run of several writes it and the others refuse; a source is
// removed (--rm) only by a run whose output was complete and in place. The rounds are many and
// the inputs a few megabytes, so that the runs overlap on any machine; each test is bounded by a
// fixed number of rounds, not by time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/child_process.h"
#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Inputs {
  std::vector<std::string> data;    // what each run compresses, or gets back when it decodes
  std::vector<std::string> frames;  // the same, compressed
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    for (int i = 0; i < 4; ++i) {
      in.data.push_back(mixedData(3000000 + 100000 * static_cast<std::size_t>(i), 40 + static_cast<std::uint64_t>(i)));
      in.frames.push_back(compressPiped(in.data.back()));
    }
    return in;
  }();
  return made;
}

// Which input, if any, `output` holds whole (decoded first when the runs compressed).
int whichInput(const std::string& output, bool decoding) {
  const std::string bytes = readFile(output);
  const Inputs& in = inputs();
  for (std::size_t i = 0; i < in.data.size(); ++i) {
    if (decoding ? bytes == in.data[i] : bytes == in.frames[i]) return static_cast<int>(i);
  }
  return -1;
}

// Two and four runs, with and without -f and --rm, compressing and decoding, one worker and
// several, on one output name.
TEST(Races, RunsOnOneOutputNameNeverMixOrLoseData) {
  const Inputs& in = inputs();
  constexpr int kRounds = 6;
  for (const int runs : {2, 4}) {
    for (const bool force : {false, true}) {
      for (const bool remove : {false, true}) {
        for (const bool decoding : {false, true}) {
          for (int round = 0; round < kRounds; ++round) {
            const char* workers = round % 2 == 0 ? "-T1" : "-T4";
            SCOPED_TRACE(std::to_string(runs) + " runs" + (force ? " -f" : "") + (remove ? " --rm" : "") +
                         (decoding ? " -d " : " ") + workers + " round " + std::to_string(round));
            TempDir dir;
            const std::string output = dir.file("out");
            std::vector<std::string> sources;
            for (int i = 0; i < runs; ++i) {
              sources.push_back(dir.file("src" + std::to_string(i)));
              ASSERT_TRUE(writeFile(sources.back(), decoding ? in.frames[i] : in.data[i]));
            }
            std::vector<std::unique_ptr<Child>> started;
            for (int i = 0; i < runs; ++i) {
              std::vector<std::string> args{"-q", workers};
              if (decoding) args.push_back("-d");
              if (force) args.push_back("-f");
              if (remove) args.push_back("--rm");
              args.push_back(sources[i]);
              args.push_back(output);
              started.push_back(
                  std::make_unique<Child>(args, "/dev/null", "/dev/null", dir.file("err" + std::to_string(i))));
              ASSERT_GT(started.back()->pid, 0);
            }
            std::vector<int> statuses;
            for (auto& run : started) statuses.push_back(run->wait());
            const int held = whichInput(output, decoding);
            ASSERT_GE(held, 0) << "the output is not one whole output";
            EXPECT_EQ(statuses[held], 0) << readFile(dir.file("err" + std::to_string(held)));
            int succeeded = 0;
            for (int i = 0; i < runs; ++i) {
              SCOPED_TRACE("run " + std::to_string(i));
              const std::string err = readFile(dir.file("err" + std::to_string(i)));
              ASSERT_TRUE(statuses[i] == 0 || statuses[i] == 1) << statuses[i] << ": " << err;
              if (statuses[i] == 0) ++succeeded;
              // A source goes only with its run's success, and only when asked to.
              EXPECT_EQ(fileExists(sources[i]), !(remove && statuses[i] == 0)) << err;
              if (fileExists(sources[i])) {
                EXPECT_TRUE(readFile(sources[i]) == (decoding ? in.frames[i] : in.data[i]));
              }
              if (!force) {
                // One run writes the name; every other one finds it taken.
                if (i != held) {
                  EXPECT_EQ(statuses[i], 1);
                  EXPECT_TRUE(contains(err, output + " already exists; not overwritten") ||
                              contains(err, output + ": is being written by another run; not overwritten"))
                      << err;
                }
              } else if (statuses[i] == 1) {
                // Replaced by another -f run between its rename and its check: it says so.
                EXPECT_TRUE(contains(err, "was replaced while it was written; source kept")) << err;
              }
            }
            if (!force) {
              EXPECT_EQ(succeeded, 1);
            }
            EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
          }
        }
      }
    }
  }
}

// A run killed outright (SIGKILL: nothing can be cleaned up) at any moment: the output's name
// holds the old file untouched, or nothing, or the complete new output; a partial output is only
// ever found under its private name.
TEST(Races, ARunKilledAtAnyMomentLeavesNoPartialOutput) {
  const Inputs& in = inputs();
  std::mt19937 random(2027);
  for (const bool decoding : {false, true}) {
    for (const bool existing : {false, true}) {
      for (const char* workers : {"-T1", "-T4"}) {
        // How long a whole run takes here, so that the kills fall all over it.
        TempDir timing;
        ASSERT_TRUE(writeFile(timing.file("src"), decoding ? in.frames[0] : in.data[0]));
        const auto start = std::chrono::steady_clock::now();
        Child whole({"-q", "-f", workers, decoding ? "-d" : "-z", timing.file("src"), timing.file("out")}, "/dev/null",
                    "/dev/null", timing.file("err"));
        ASSERT_EQ(whole.wait(), 0) << readFile(timing.file("err"));
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uniform_int_distribution<long> moment(0, span.count() * 5 / 4);
        for (int round = 0; round < 12; ++round) {
          SCOPED_TRACE(std::string(decoding ? "-d " : "") + (existing ? "over an existing file " : "") + workers +
                       " round " + std::to_string(round));
          TempDir dir;
          const std::string output = dir.file("out");
          ASSERT_TRUE(writeFile(dir.file("src"), decoding ? in.frames[0] : in.data[0]));
          if (existing) {
            ASSERT_TRUE(writeFile(output, "the old output"));
          }
          Child run({"-q", "-f", workers, decoding ? "-d" : "-z", dir.file("src"), output}, "/dev/null", "/dev/null",
                    dir.file("err"));
          ASSERT_GT(run.pid, 0);
          std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
          ::kill(run.pid, SIGKILL);
          run.wait();
          if (fileExists(output) && readFile(output) != "the old output") {
            EXPECT_EQ(whichInput(output, decoding), 0) << "a partial output under the final name";
          } else if (fileExists(output)) {
            EXPECT_TRUE(existing);
          }
          EXPECT_TRUE(readFile(dir.file("src")) == (decoding ? in.frames[0] : in.data[0]));
          // Anything else left is a private name, never taken for an output.
          for (const std::string& partial : partialsIn(dir.path())) {
            EXPECT_NE(partial.find("/.out.kwo-partial-"), std::string::npos) << partial;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kwo::test::io
