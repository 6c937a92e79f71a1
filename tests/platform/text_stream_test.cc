/*
 * Runs text streams on a simulated machine and checks what they read, which error numbers they
 * leave and when buffered output reaches a file or the screen. The streams work inside RunGuarded,
 * which hands back the run's exit code. A failed stream call leaves a number behind, looked at
 * with PendingIoResult or taken with TakeIoResult, after which it is 0. Machine contents are read
 * during the run to see what is still buffered, and after it for the final state.
 */
#include "platform/text_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <source_location>
#include <string>

#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::platform {
namespace {

using sim::HandleKind;
using sim::SimMachine;

// --- reading and Ctrl-Z ---

TEST(TextStreamTest, ReadPastTheSourceGivesCtrlZAndStays) {
  SimMachine m;
  m.AddFile("C:\\IN.TXT", "ab");
  RunGuarded(m, [] {
    TextStream in;
    Bind(in, "C:\\IN.TXT");
    OpenRead(in);
    ASSERT_EQ(PendingIoResult(), 0);
    EXPECT_EQ(ReadChar(in), 'a');
    EXPECT_EQ(ReadChar(in), 'b');
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ReadChar(in), kCtrlZ);
      EXPECT_TRUE(AtEnd(in));
      EXPECT_TRUE(AtSourceEnd(in));
    }
    EXPECT_EQ(PendingIoResult(), 0);  // the end of input is no error
  });
}

TEST(TextStreamTest, CtrlZByteEndsTheInputTestButStaysReadable) {
  SimMachine m;
  // The literal is in two pieces because the hex escape would otherwise take the b as a further
  // digit. The three bytes are a, Ctrl-Z and b.
  m.AddFile("C:\\IN.TXT", std::string("a\x1A"
                                      "b",
                                      3));
  RunGuarded(m, [] {
    TextStream in;
    Bind(in, "C:\\IN.TXT");
    OpenRead(in);
    EXPECT_FALSE(AtEnd(in));
    EXPECT_EQ(ReadChar(in), 'a');
    // The end-of-input test stops at the byte and never moves past it...
    EXPECT_TRUE(AtEnd(in));
    EXPECT_TRUE(AtEnd(in));
    // ...while the source is not at its end and the byte itself is data.
    EXPECT_FALSE(AtSourceEnd(in));
    EXPECT_EQ(ReadChar(in), kCtrlZ);
    // Reading the Ctrl-Z moved past it, so the end test now looks at b and is false again.
    EXPECT_FALSE(AtEnd(in));
    EXPECT_EQ(ReadChar(in), 'b');
    EXPECT_TRUE(AtSourceEnd(in));
  });
}

TEST(TextStreamTest, RefillsAcrossBufferBoundaries) {
  std::string data;
  // Three full buffers and 5 bytes over: the loop has to cross three boundaries and finish on a
  // partly filled buffer.
  for (int i = 0; i < 3 * kBuiltinBufferSize + 5; ++i)
    data += static_cast<char>('a' + i % 26);
  SimMachine m;
  m.AddFile("C:\\IN.TXT", data);
  RunGuarded(m, [&] {
    TextStream in;
    Bind(in, "C:\\IN.TXT");
    OpenRead(in);
    std::string read;
    while (!AtEnd(in)) read += ReadChar(in);
    EXPECT_EQ(read, data);
    EXPECT_EQ(PendingIoResult(), 0);
  });
}

// --- the error numbers a stream sets ---

TEST(TextStreamTest, MisuseSetsItsErrorNumber) {
  struct Case {
    const char* name;
    std::function<void(TextStream&)> misuse;
    int error;
  };
  const Case cases[] = {
      {"open never bound", [](TextStream& s) { OpenRead(s); }, kErrNotBound},
      {"open a missing file",
       [](TextStream& s) {
         Bind(s, "C:\\NONE.TXT");
         OpenRead(s);
       },
       kFileNotFound},
      {"close never opened",
       [](TextStream& s) {
         Bind(s, "C:\\IN.TXT");
         Close(s);
       },
       kErrNotOpen},
      {"close twice",
       [](TextStream& s) {
         Bind(s, "C:\\IN.TXT");
         OpenRead(s);
         Close(s);
         Close(s);
       },
       kErrNotOpen},
      {"read a closed stream",
       [](TextStream& s) {
         Bind(s, "C:\\IN.TXT");
         ReadChar(s);
       },
       kErrNotInput},
      {"read an output stream",
       [](TextStream& s) {
         Bind(s, "C:\\OUT.TXT");
         OpenWrite(s);
         AtEnd(s);
       },
       kErrNotInput},
      {"write an input stream",
       [](TextStream& s) {
         Bind(s, "C:\\IN.TXT");
         OpenRead(s);
         Write(s, "x");
       },
       kErrNotOutput},
      {"write a line to a closed stream",
       [](TextStream& s) {
         Bind(s, "C:\\OUT.TXT");
         WriteLine(s, "x");
       },
       kErrNotOutput},
      {"the first error stays",
       [](TextStream& s) {
         Bind(s, "C:\\IN.TXT");
         Close(s);     // 103
         ReadChar(s);  // 104, not kept
       },
       kErrNotOpen},
  };
  for (const Case& c : cases) {
    SimMachine m;
    m.AddFile("C:\\IN.TXT", "data");
    // Starts at -1, a value no case expects, so a run that ends before the two takes fails the
    // checks.
    int pending = -1;
    int taken_again = -1;
    int code = RunGuarded(m, [&] {
      TextStream s;
      c.misuse(s);
      pending = TakeIoResult();
      // The first take clears the number, so this one has to give 0 whatever the misuse was.
      taken_again = TakeIoResult();
    });
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(pending, c.error) << c.name;
    EXPECT_EQ(taken_again, 0) << c.name;
  }
}

TEST(TextStreamTest, ShortWriteOfTheBufferIsDiskFull) {
  SimMachine m;
  // Drive C takes 3 more bytes. The six bytes of the text fit the buffer, so the shortage shows
  // when Close writes them: abc gets through and def is lost.
  m.SetDiskFullAfter('C', 3);
  RunGuarded(m, [] {
    TextStream out;
    Bind(out, "C:\\OUT.TXT");
    OpenWrite(out);
    Write(out, "abcdef");
    EXPECT_EQ(PendingIoResult(), 0);  // still in the buffer
    Close(out);
    EXPECT_EQ(TakeIoResult(), kErrDiskFull);
  });
  EXPECT_EQ(m.Contents("C:\\OUT.TXT"), "abc");
}

// --- when the buffer is written out ---

TEST(TextStreamTest, DiskFileWritesOutWhenFullAndAtClose) {
  SimMachine m;
  // After the 3 bytes of abc this makes one full buffer and 13 bytes over. The full one goes out
  // during the write, the 13 wait for Close.
  const std::string text(kBuiltinBufferSize + 10, 'x');
  RunGuarded(m, [&] {
    TextStream out;
    Bind(out, "C:\\OUT.TXT");
    OpenWrite(out);
    Write(out, "abc");
    EXPECT_EQ(m.Contents("C:\\OUT.TXT"), "");
    Write(out, text);
    EXPECT_EQ(m.Contents("C:\\OUT.TXT").size(), kBuiltinBufferSize);
    Close(out);
    EXPECT_EQ(PendingIoResult(), 0);
  });
  EXPECT_EQ(m.Contents("C:\\OUT.TXT"), "abc" + text);
}

TEST(TextStreamTest, DeviceAndConsoleWriteOutAtEveryWrite) {
  struct Case {
    const char* name;
    HandleKind stdout_kind;
    bool at_once;
  };
  const Case cases[] = {{"printer", HandleKind::kDevice, true},
                        {"redirected to a file", HandleKind::kFile, false}};
  for (const Case& c : cases) {
    SimMachine m;
    m.SetStdout(c.stdout_kind);
    std::string seen;
    RunGuarded(m, [&] {
      TextStream out;
      Bind(out, "");
      OpenWrite(out);
      WriteLine(out, "hi");
      // Has to be taken before Close, which writes out what is left and makes both cases look
      // alike.
      seen = m.StdoutBytes();
      Close(out);
    });
    EXPECT_EQ(seen, c.at_once ? "hi\r\n" : "") << c.name;
    EXPECT_EQ(m.StdoutBytes(), "hi\r\n") << c.name;
  }

  SimMachine m;
  m.AddDirectory("C:\\TXT");
  RunGuarded(m, [&] {
    // Neither stream here is closed, so the text can have reached the screen only through the
    // writes themselves.
    TextStream screen;
    BindConsole(screen);
    OpenWrite(screen);
    Write(screen, "on screen");
    EXPECT_EQ(m.ScreenLog(), "on screen");
    TextStream con;
    Bind(con, "C:\\TXT\\CON.LOG");  // the device in any directory
    OpenWrite(con);
    EXPECT_EQ(PendingIoResult(), 0);
    Write(con, "!");
    EXPECT_EQ(m.ScreenLog(), "on screen!");
  });
}

TEST(TextStreamTest, ADeviceGetsALineAndItsEndInOneWrite) {
  SimMachine m;
  m.BreakAfterWrites(2);  // the screen counts the writes it is given
  int code = RunGuarded(m, [&] {
    TextStream screen;
    BindConsole(screen);
    OpenWrite(screen);
    WriteLine(screen, "one");
    // Had the text and its line end gone out separately, the first line alone would have used up
    // both writes and raised the break here.
    EXPECT_FALSE(m.BreakRequested());
    WriteLine(screen, "two");
    ADD_FAILURE() << "the second write should have met the break";
  });
  EXPECT_EQ(code, kExitBreak);
  EXPECT_EQ(m.ScreenLog(), "one\r\ntwo\r\n^C\r\n");
}

// --- standard output through the run's helpers ---

TEST(WriteOutputTest, FailureReportsTheCallersPlace) {
  SimMachine m;
  std::source_location caller;
  int code = RunGuarded(m, [&] {
    // With the output closed the next write fails with 105, which ends the run with that exit
    // code.
    Close(CurrentRun().output);
    // Has to stay on the line directly above the call, as the expected place is this line plus
    // one.
    caller = std::source_location::current();
    WriteOutputLine("lost");
  });
  EXPECT_EQ(code, kErrNotOutput);
  char line[8];
  // Four hex digits, so a noted line of 255 gives 0100. They replace what follows the first five
  // characters of the caller's location text.
  std::snprintf(line, sizeof line, "%04X",
                static_cast<unsigned>(caller.line() + 1));
  // The caller's file and the line after the one noted: the call itself.
  std::string where = LocationOf(caller).str().substr(0, 5) + line;
  EXPECT_NE(m.ScreenText().find("Runtime error 105 at " + where + "."),
            std::string::npos)
      << m.ScreenText();
}

}  // namespace
}  // namespace zarnel::platform
