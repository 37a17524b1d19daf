#pragma once
// DXT (S3TC) block compression: DXT1, DXT3 and DXT5 blocks of 4 x 4 texels, encoded from and
// decoded to A8R8G8B8 texels (bytes B, G, R, A). D3DX's surface loader compresses with it, and
// the engine's image reader decodes and turns over the blocks of DDS files with it.
#include <cstddef>
#include <cstdint>

namespace texcomp {

enum class BlockFormat { Dxt1, Dxt3, Dxt5 };

// Bytes of one block: 8 for DXT1, 16 for DXT3 and DXT5 (the alpha half, then the colour half).
constexpr size_t blockBytes(BlockFormat format) { return format == BlockFormat::Dxt1 ? 8 : 16; }

// Encodes 16 texels given row by row. DXT1 keeps one bit of alpha: a block with a texel below
// 128 uses its three-colour mode, where those texels become transparent black.
void encodeBlock(BlockFormat format, const uint8_t pixels[64], uint8_t* block);
// Decodes one block to 16 texels row by row.
void decodeBlock(BlockFormat format, const uint8_t* block, uint8_t pixels[64]);

// Compresses a width x height image (rows `sourcePitch` bytes apart) into blocks written
// `destinationPitch` bytes apart per block row. Partial edge blocks repeat edge texels.
void compress(BlockFormat format, const uint8_t* source, size_t sourcePitch, int width, int height,
              uint8_t* destination, size_t destinationPitch);

// Turns the first `rows` (1 to 4) texel rows of a block upside down and leaves the others: a
// block row of an image turned upside down, without decoding a texel.
void flipBlockRows(BlockFormat format, uint8_t* block, int rows);

}  // namespace texcomp
