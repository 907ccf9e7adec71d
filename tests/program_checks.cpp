#include "tests/program_checks.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

void expectExitStatus(PtySession& session, int expected) {
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "died by " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), expected);
}

void expectDiedBy(PtySession& session, int signal) {
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "exited with " << WEXITSTATUS(*status);
  EXPECT_EQ(WTERMSIG(*status), signal);
}

void expectEndedCleanly(PtySession& session) {
  expectExitStatus(session, 0);
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(session.screen().cursorVisible());
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}
