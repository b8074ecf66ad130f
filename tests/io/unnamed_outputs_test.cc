// unnamed_outputs_test.cc - how an output is held while it is written, by what its name holds.
//
// A name no file has yet is written, where the system offers it, as a file without any name in
// the output's folder, and named once complete: meanwhile the folder shows nothing new at all.
// An existing file that -f replaces is written under a private name beside it and renamed over
// it, so the old file stays whole until then; without -f it is not touched. Each case is
// watched while the run is half-way through, then checked at its end.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

struct Case {
  const char* name;
  bool existing;  // a file is at the output's name before the run
  bool force;
};

TEST(UnnamedOutputs, WhatTheFolderShowsWhileAnOutputIsWritten) {
  const std::string data = realData(20000000);
  const std::string old = "the old output";
  for (const Case& c : {Case{"new name", false, false}, Case{"new name, -f", false, true},
                        Case{"existing, -f", true, true}, Case{"existing, no -f", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.file("source");
    const std::string output = dir.file("out.kwo");
    ASSERT_TRUE(writeFile(source, data));
    if (c.existing) {
      ASSERT_TRUE(writeFile(output, old));
    }
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = {"-12", "-T1", "-q", source, output};  // one worker: slow enough to watch
    if (c.force) {
      options.args.insert(options.args.begin(), "-f");
    }
    ProcessResult result;
    std::thread runner([&] { result = runProcess(options); });
    if (c.existing && !c.force) {
      runner.join();
      EXPECT_EQ(result.exitStatus, 1) << result.err;
      EXPECT_NE(result.err.find("already exists; not overwritten"), std::string::npos) << result.err;
      EXPECT_EQ(readFile(output), old);
      EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
      continue;
    }
    const std::string written = waitForPartial(output, 0);
    ASSERT_NE(written, "");
    if (c.existing) {
      // A private name beside the old file, which is whole until the end.
      EXPECT_NE(written.find("/.out.kwo.kwo-partial-"), std::string::npos) << written;
      EXPECT_EQ(readFile(output), old);
    } else {
#ifdef __linux__
      EXPECT_EQ(written.compare(0, 6, "/proc/"), 0) << "not written as a file without a name: " << written;
      EXPECT_EQ(partialsIn(dir.path()).size(), 1u);  // the one unnamed file, no private name
#endif
      EXPECT_FALSE(fileExists(output)) << "the output has its name before it is complete";
    }
    runner.join();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(decompressPiped(readFile(output)) == data);
    EXPECT_EQ(permissionsOf(output), permissionsOf(source));
    EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
  }
}

}  // namespace
}  // namespace kwo::test::io
