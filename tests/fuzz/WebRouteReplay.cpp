// The web port's corpus, for the test suite.
#include "tests/fuzz/ReplayCorpus.h"
#include "tests/fuzz/WebRouteCheck.h"

int main(int argc, char** argv) { return velmora::fuzz::replayCorpus(argc, argv, velmora::fuzz::checkWebRoute); }
