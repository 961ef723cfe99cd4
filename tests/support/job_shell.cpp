// A session leader that does job control as an interactive shell does, so
// that the program under test runs as a job in a process group that is not
// orphaned (the kernel ignores Ctrl+Z in an orphaned one).
//
//   job-shell [--background] PROGRAM [ARGUMENTS...]
//
// Run it as the controlling process of a terminal. It starts PROGRAM in a
// process group of its own, in the terminal's foreground unless told
// --background (as `PROGRAM &`), and takes orders as signals:
//   SIGUSR1            fg: the terminal goes to the job, then SIGCONT
//   SIGUSR2            bg: SIGCONT, the terminal stays with the shell
//   SIGHUP, SIGTERM    passed on to the job's process group, then SIGCONT, as
//                      `kill %1` does, so that a stopped job sees it too
// When the job stops, the shell takes the terminal back. It ends with the
// job's exit status, or 128 plus the signal that ended the job.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

sigset_t orders() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGCHLD}) sigaddset(&set, signal);
  return set;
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

// The job's end, or nothing when it only stopped.
bool jobEnded(pid_t job, int& status) {
  int raw = 0;
  while (waitpid(job, &raw, WNOHANG | WUNTRACED) == job) {
    if (WIFSTOPPED(raw)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      continue;
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool foreground = !(argc > 1 && std::strcmp(argv[1], "--background") == 0);
  char** program = argv + (foreground ? 1 : 2);
  if (program >= argv + argc) return 2;

  // A shell in the background must still hand the terminal around.
  signal(SIGTTOU, SIG_IGN);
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
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
        break;
      case SIGUSR2:
        kill(-job, SIGCONT);
        break;
      default:
        kill(-job, order);
        kill(-job, SIGCONT);
    }
  }
}
