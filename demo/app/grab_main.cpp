/*
 * Passes the arguments unchanged to Demo::grabMain, whose result becomes the exit status.
 */
#include "demo/frame_grab.h"

int main(int argc, char** argv) { return Demo::grabMain(argc, argv); }
