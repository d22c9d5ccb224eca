/*
 * Hands the command line to run() and returns its exit status.
 */
#include "window/Application.h"

int main(int argc, char** argv)
{
    return velmora::window::run(argc, argv);
}
