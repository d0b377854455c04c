// This file declares the headless logger: the engine's poll and logger under
// a QCoreApplication, no display needed, one-line records on standard error.
#pragma once

namespace tr {

class CommandLine;

// Runs "tr8420p --headless ..." with the options commandLine parsed from
// argv; gives the process's exit code.
int runHeadless(int argc, char** argv, const CommandLine& commandLine);

} // namespace tr
