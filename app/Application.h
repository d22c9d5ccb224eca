#pragma once

namespace velmora::app {

// The whole program: reads the command line, builds the board, the hardware
// and the console, and runs the event loop with the window or headless.
// Returns the exit status: 0, or 2 for a bad command line or a port that
// cannot be listened on.
int run(int argc, char** argv);

}  // namespace velmora::app
