#pragma once
// DXT5 (BC3) block compression of A8R8G8B8 pixels, the one compressed format the engine loads.
#include <cstddef>
#include <cstdint>

namespace d3dx {

// Encodes one 4x4 block. `pixels` holds 16 A8R8G8B8 texels (bytes B, G, R, A) row by row;
// `block` receives 16 bytes: the alpha half, then the colour half.
void encodeDxt5Block(const uint8_t pixels[64], uint8_t block[16]);
// Decodes one block back to 16 A8R8G8B8 texels.
void decodeDxt5Block(const uint8_t block[16], uint8_t pixels[64]);

// Compresses a width x height A8R8G8B8 image (rows `sourcePitch` bytes apart) into DXT5 blocks
// written `destinationPitch` bytes apart per block row. Partial edge blocks repeat edge texels.
void compressDxt5(const uint8_t* source, size_t sourcePitch, int width, int height,
                  uint8_t* destination, size_t destinationPitch);

}  // namespace d3dx
