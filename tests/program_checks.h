// Checks that the tests of the whole program share: how it ended.
#pragma once

#include "tests/harness/pty_session.h"

// The program ended by itself, at once, with this status.
void expectExitStatus(PtySession& session, int expected);
// The program died at once by this signal.
void expectDiedBy(PtySession& session, int signal);
// The program ended by itself with status 0, the cursor shown and the terminal's
// mode as it was found.
void expectEndedCleanly(PtySession& session);
