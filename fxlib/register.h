#pragma once
// Class registration of the particle library: every persistent class under its stream name.

namespace FXLIB {

// Registers the library's classes; running it again changes nothing.
void registerLibraryClasses();

}  // namespace FXLIB
