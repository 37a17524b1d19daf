#pragma once
// Start-up and shut-down of the particle library: every persistent class under its stream name,
// the shared lookup tables, and the driver objects that all particle kinds share.

namespace Driver3D {
class IDriver;
}

namespace FXLIB {

// Registers the library's classes, then builds the trigonometric tables; running it again
// changes nothing.
void registerClasses();
// The same registration, under the name the stream tools and tests know it by.
void registerLibraryClasses();

// Gives the quad particles' vertex shaders their driver data.
void initDriverResources(Driver3D::IDriver* driver);
// Lets go of the vertex buffers the particle kinds share; run before the driver is released.
void releaseDriverResources();

}  // namespace FXLIB
