// A session leader that does job control as an interactive shell does, so
// that the program under test runs as a job in a process group that is not
// orphaned (the kernel ignores Ctrl+Z in an orphaned one).
//
//   job-shell [--background] PROGRAM [ARGUMENTS...]
//
// Run it as the controlling process of a terminal. It starts PROGRAM in a
// process group of its own, in the terminal's foreground unless told
// --background (as `PROGRAM &`), and takes orders as signals:
//   SIGUSR1            fg: the terminal goes to the job, then SIGCONT if
//                      the job is stopped; a running one (started with &,
//                      or sent on with bg) gets the terminal alone
//   SIGUSR2            bg: SIGCONT, the terminal stays with the shell
//   SIGHUP, SIGTERM    passed on to the job's process group, then SIGCONT if
//                      the job is stopped, as `kill %1` does, so that a
//                      stopped job sees it too; a running job gets none,
//                      since one that came after the job had begun to end
//                      would cancel the stop that the leak checker's tracer
//                      waits for at exit, and the job would hang
//   SIGALRM            the terminal back to the shell while the job runs on,
//                      as when a launcher run in the foreground ends and
//                      leaves the program behind (`sh -c 'stack-demo &'`)
//   SIGQUIT            exit: the shell lets go of the terminal as its end
//                      would, and sends the job nothing, as bash sends a
//                      running job no SIGHUP; it stays only to report the
//                      job's end
// When the job stops, the shell takes the terminal back and puts back the
// mode it had before the job; when the job ends, the shell leaves the
// terminal as the job left it. It ends with the job's exit status, or 128
// plus the signal that ended the job.
//
// Each of these is what bash 5.2 does, checked under strace: `fg` of a
// running job is TIOCSPGRP alone, of a stopped one TIOCSPGRP then
// kill(-job, SIGCONT); `kill %1` is the signal, then SIGCONT only to a
// stopped job; on a stop, TIOCSPGRP back to the shell and its mode set
// again. zsh 5.9 hands the terminal over the same way.
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

termios shellMode{};

// As the shell last saw the job: a stop it has reaped and no continue since.
bool jobStopped = false;

sigset_t orders() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGALRM, SIGQUIT, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

void takeTerminalBack() {
  tcsetpgrp(STDIN_FILENO, getpgrp());
  tcsetattr(STDIN_FILENO, TCSANOW, &shellMode);
}

// A session leader that lets go of its terminal sends SIGHUP to the
// terminal's foreground group, which is the shell's own while the job is in
// the background: the shell drops it instead of passing it on.
void letGoOfTheTerminal() {
  ioctl(STDIN_FILENO, TIOCNOTTY);
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  const timespec now{};
  sigtimedwait(&hangUp, nullptr, &now);
}

[[noreturn]] void runJob(char** argv, bool foreground, const sigset_t& openMask) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that kills the shell leaves no job behind
  if (foreground) tcsetpgrp(STDIN_FILENO, getpid());
  signal(SIGTTOU, SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &openMask, nullptr);
  execv(argv[0], argv);
  _exit(127);
}

// The job's end, or nothing when it only stopped or continued.
bool jobEnded(pid_t job, int& status) {
  int raw = 0;
  while (waitpid(job, &raw, WNOHANG | WUNTRACED | WCONTINUED) == job) {
    if (WIFSTOPPED(raw)) {
      jobStopped = true;
      takeTerminalBack();
      continue;
    }
    if (WIFCONTINUED(raw)) {
      jobStopped = false;
      continue;
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }
  return false;
}

void continueJob(pid_t job) {
  kill(-job, SIGCONT);
  jobStopped = false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool foreground = !(argc > 1 && std::strcmp(argv[1], "--background") == 0);
  char** program = argv + (foreground ? 1 : 2);
  if (program >= argv + argc) return 2;

  // A shell in the background must still hand the terminal around.
  signal(SIGTTOU, SIG_IGN);
  tcgetattr(STDIN_FILENO, &shellMode);
  const sigset_t waited = orders();
  sigset_t openMask;
  pthread_sigmask(SIG_BLOCK, &waited, &openMask);

  const pid_t job = fork();
  if (job < 0) return 2;
  if (job == 0) runJob(program, foreground, openMask);
  setpgid(job, job);
  if (foreground) tcsetpgrp(STDIN_FILENO, job);

  for (;;) {
    int order = 0;
    if (sigwait(&waited, &order) != 0) return 2;
    int status = 0;
    switch (order) {
      case SIGCHLD:
        if (jobEnded(job, status)) return status;
        break;
      case SIGUSR1:
        if (jobEnded(job, status)) return status;
        tcsetpgrp(STDIN_FILENO, job);
        if (jobStopped) continueJob(job);
        break;
      case SIGUSR2:
        continueJob(job);
        break;
      case SIGALRM:
        tcsetpgrp(STDIN_FILENO, getpgrp());
        break;
      case SIGQUIT:
        letGoOfTheTerminal();
        break;
      default:
        // A stop or a continue not reaped yet counts; a job that has ended gets nothing.
        if (jobEnded(job, status)) return status;
        kill(-job, order);
        if (jobStopped) continueJob(job);
    }
  }
}
