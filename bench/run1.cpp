// Runs one command and prints its wall time, CPU time (user + system) and peak resident
// memory: "WALL_US CPU_US MAXRSS_KB EXIT". The command's standard input is /dev/null unless
// STDIN_FILE is given; its standard output goes to /dev/null, its standard error is kept.
//
//   bench_run [-i STDIN_FILE] COMMAND [ARG...]
//
// Measuring from a small process matters: a child forked from a large one (a Python driver)
// is charged that process's memory as its peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  const char* input = "/dev/null";
  if (argc > 2 && std::strcmp(argv[1], "-i") == 0) {
    input = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: bench_run [-i STDIN_FILE] COMMAND [ARG...]\n");
    return 2;
  }
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input, O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long wall = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
             usage.ru_stime.tv_usec;
  std::printf("%ld %ld %ld %d\n", wall, cpu, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
