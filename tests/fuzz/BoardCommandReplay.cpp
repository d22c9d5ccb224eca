// The board commands' corpus, for the test suite.
#include "tests/fuzz/BoardCommandCheck.h"
#include "tests/fuzz/ReplayCorpus.h"

int main(int argc, char** argv) { return velmora::fuzz::replayCorpus(argc, argv, velmora::fuzz::checkBoardCommand); }
