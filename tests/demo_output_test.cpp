// The demonstration's output and exit status, with its standard streams
// sent to files, pipes, or nowhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/demo_process.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/signal_process.hpp"

namespace lockstack::testing {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    readEnd = std::make_unique<Fd>(fds[0]);
    writeEnd = std::make_unique<Fd>(fds[1]);
  }
  std::unique_ptr<Fd> readEnd;
  std::unique_ptr<Fd> writeEnd;
};

Fd openFile(const char* path, int flags) { return Fd(open(path, flags | O_CLOEXEC)); }

std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

Fd temporaryFile() {
  char path[] = "/tmp/lockstack-output-XXXXXX";
  Fd file(mkostemp(path, O_CLOEXEC));
  unlink(path);
  return file;
}

TEST(DemoOutput, WritesTheEighteenLinesWithCrLfToAFile) {
  Fd output = temporaryFile();
  Fd input = openFile("/dev/null", O_RDONLY);
  DemoProcess demo({input.get(), output.get()});
  const ExitStatus status = demo.wait();

  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  const std::string written = readAll(output.get());
  EXPECT_EQ(written.size(), 458u);
  EXPECT_EQ(written, expectedOutput());
}

// However standard output fails, the script runs to its end and the status
// is 0; a reader that has gone away, or a file grown to the size limit
// (`ulimit -f`, SIGXFSZ), must not kill the program either, and the file
// keeps what fitted.
TEST(DemoOutput, FailedWritesAreIgnored) {
  Fd full = openFile("/dev/full", O_WRONLY);
  Pipe abandoned;
  abandoned.readEnd->reset();
  Fd limited = temporaryFile();
  constexpr rlim_t kLimit = 100;  // bytes: inside the third line
  const struct {
    const char* name = nullptr;
    int output = -1;
    rlim_t fileSize = RLIM_INFINITY;
  } cases[] = {{"closed", -1},
               {"/dev/full", full.get()},
               {"broken pipe", abandoned.writeEnd->get()},
               {"file at its size limit", limited.get(), kLimit}};

  for (const auto& c : cases) {
    Fd input = openFile("/dev/null", O_RDONLY);
    Launch launch;
    launch.fileSize = c.fileSize;
    DemoProcess demo({input.get(), c.output}, launch);
    const ExitStatus status = demo.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << c.name << ": " << describe(status);
  }
  EXPECT_EQ(readAll(limited.get()), expectedOutput().substr(0, kLimit));
}

// Standard input that is not a terminal: one byte, end of file or an error
// ends the wait, and the program never hangs waiting for a key that cannot come.
TEST(DemoOutput, InputThatIsNotATerminalEndsTheWait) {
  Pipe withByte;
  ASSERT_EQ(write(withByte.writeEnd->get(), "k", 1), 1);
  Pipe atEnd;
  atEnd.writeEnd->reset();
  Fd devNull = openFile("/dev/null", O_RDONLY);
  Fd writeOnly = openFile("/dev/null", O_WRONLY);
  Pipe open;  // both ends held: never readable, never at end of file
  const struct {
    const char* name;
    int input;
  } cases[] = {{"a pipe holding a byte", withByte.readEnd->get()},
               {"a pipe at end of file", atEnd.readEnd->get()},
               {"/dev/null", devNull.get()},
               {"unreadable", writeOnly.get()},
               {"a pipe's writing end", open.writeEnd->get()},
               {"closed", -1}};

  for (const auto& c : cases) {
    Fd output = temporaryFile();
    DemoProcess demo({c.input, output.get()});
    const ExitStatus status = demo.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << c.name << ": " << describe(status);
    EXPECT_EQ(readAll(output.get()), expectedOutput()) << c.name;
  }
}

TEST(DemoOutput, OneByteIsTakenFromAPipeAndTheRestLeft) {
  Pipe keys;
  ASSERT_EQ(write(keys.writeEnd->get(), "ab", 2), 2);
  Fd output = temporaryFile();
  DemoProcess demo({keys.readEnd->get(), output.get()});
  const ExitStatus status = demo.wait();

  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  keys.writeEnd->reset();
  EXPECT_EQ(readAll(keys.readEnd->get()), "b");
}

// A close request while the program waits on an empty pipe is its key press:
// the tear-down runs and the status is 0.
TEST(DemoOutput, CloseRequestsEndTheWaitWithStatusZero) {
  for (int signal : {SIGTERM, SIGHUP}) {
    Pipe silent;
    Pipe output;
    DemoProcess demo({silent.readEnd->get(), output.writeEnd->get()});
    output.writeEnd->reset();
    // The last line is written before the wait begins.
    std::string seen;
    char buffer[512];
    while (seen.size() < 458) {
      const ssize_t got = read(output.readEnd->get(), buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(seen, expectedOutput());
    ASSERT_TRUE(signalProcess(demo.pid(), signal)) << signalName(signal);
    const ExitStatus status = demo.wait();
    EXPECT_TRUE(status.exited && status.code == 0)
        << signalName(signal) << ": " << describe(status);
  }
}

// From the first line on, a termination request at any moment ends the run
// through the tear-down: a request that lands just before the wait begins
// must not be lost.
TEST(DemoOutput, CloseRequestAtAnyMomentIsNotLost) {
  for (int delayUs = 0; delayUs < 400; delayUs += 20) {
    Pipe silent;
    Pipe output;
    DemoProcess demo({silent.readEnd->get(), output.writeEnd->get()});
    output.writeEnd->reset();
    char first = 0;
    ASSERT_EQ(read(output.readEnd->get(), &first, 1), 1);
    usleep(static_cast<useconds_t>(delayUs));
    ASSERT_TRUE(signalProcess(demo.pid(), SIGTERM));
    const ExitStatus status = demo.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << delayUs << " us: " << describe(status);
  }
}

}  // namespace
}  // namespace lockstack::testing
