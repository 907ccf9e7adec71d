// Tests that fail on purpose, run by harness_test in a child run of their own: the
// fixtures and the guard as every test program uses them. Each writes the processes
// it started to the file NIGHTCISTERNS_HARNESS_PIDS names before it fails or hangs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"

namespace {

using namespace std::chrono_literals;

void notePids() {
  const char* path = std::getenv("NIGHTCISTERNS_HARNESS_PIDS");
  ASSERT_NE(path, nullptr);
  std::ofstream file(std::string(path) + ".part");
  for (const pid_t pid : descendants()) file << pid << "\n";
  file.close();
  std::rename((std::string(path) + ".part").c_str(), path);
}

// The program in a terminal, the program as a job of a shell, and a shell whose
// children go their own way: one stays in its group, one leaves the session.
struct Started {
  explicit Started(bool withShell = true) {
    ProgramOptions plain;
    ProgramOptions job;
    job.jobControl = true;
    ProgramOptions shell;
    shell.command = {"/bin/sh", "-c", "sleep 300 & setsid sleep 300 & exec \"$0\"", programPath()};
    std::vector<const ProgramOptions*> all = {&plain, &job};
    if (withShell) all.push_back(&shell);
    for (const ProgramOptions* options : all) {
      sessions.push_back(std::make_unique<PtySession>(*options));
      if (!sessions.back()->waitUntil(marqueeMoving)) ADD_FAILURE() << "no marquee";
    }
  }
  std::vector<std::unique_ptr<PtySession>> sessions;
};

TEST(HarnessChild, FailsWithItsProcessesRunning) {
  Started started;
  notePids();
  FAIL() << "on purpose";
}

TEST(HarnessChild, HangsWithItsProcessesRunning) {
  Started started;
  notePids();
  std::this_thread::sleep_for(300s);
}

// Only what a killed test program can still take with it: no process that left
// its session.
TEST(HarnessChild, HangsWithItsProgramsRunning) {
  Started started(false);
  notePids();
  std::this_thread::sleep_for(300s);
}

}  // namespace
