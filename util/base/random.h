#pragma once
// The system's own random numbers, so that results do not depend on the C library.

namespace Util {

// Largest value of rand15.
constexpr int Rand15Max = 32767;

// Next value in [0, 32767] of a process-wide sequence (the same for the same seed).
int rand15();
// Restarts the sequence; the sequence before any call is the one of seed 1. Each draw steps
// state = state * 214013 + 2531011 (mod 2^32) and returns bits 16 to 30 of the state.
void seedRand15(unsigned seed);

// rand15() / 32767 as a float in [0, 1].
float randFloat();

}  // namespace Util
