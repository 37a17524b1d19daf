// Compiled by a test, not built: the held reader takes numbers, and refuses a flag, whose stored
// byte it would copy whatever value the byte holds.
#include "util/stream/held_reader.h"

bool readHeldField(Util::CHeldReader& in) {
#ifdef QARVEL_HELD_NUMBER
  uint8_t value = 0;
#else
  bool value = false;
#endif
  return in.read(value);
}
