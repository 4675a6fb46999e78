#pragma once

// What the handler-bench tests share: the fixture, the bench's names and the runners of
// forked children.

#include "../support/ChildProcess.h"
#include "SubjectCallFixture.h"

using syscallbench::Bench;
using syscallbench::HostCall;
using syscallbench::HostCallRecorder;
using syscallbench::Outcome;
using testsupport::statusOfChild;
using testsupport::statusOfChildChecks;
