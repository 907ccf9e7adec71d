// Checks that the tests of the whole program share.
#pragma once

#include "tests/harness/pty_session.h"

// The program ended by itself with status 0, the cursor shown and the terminal's
// mode as it was found.
void expectEndedCleanly(PtySession& session);
