#pragma once
// The process entry: picks the role from the command line and runs it.

// Set once, before any other thread exists, when the process is the service's worker.
extern bool IS_WORKER;

namespace main {
void main();
}  // namespace main
