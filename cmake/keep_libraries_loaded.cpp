// Linked into sanitized test programs only: shared libraries stay loaded until the process
// ends, so that the leak report at exit can name the functions of a library that was closed.
extern "C" int dlclose(void*) { return 0; }
