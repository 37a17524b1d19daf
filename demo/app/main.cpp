#include "demo/entry.h"

int main() { return Demo::brindlemoorMain(nullptr); }
