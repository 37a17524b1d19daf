// Loading a large image into a CBitmap with its mip chain, against the image library's own
// decode alone (for JPEG both with the library's default, fast transform and with the accurate
// one the bitmap uses). The images are made once per run in the temporary directory.

#include "util/image/bitmap.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr unsigned Size = 2048;

const std::string& imagePath(FREE_IMAGE_FORMAT format) {
  static std::string jpeg, targa;
  std::string& path = format == FIF_JPEG ? jpeg : targa;
  if (!path.empty()) return path;
  Util::CBitmap::initFreeImage();
  FIBITMAP* image = FreeImage_Allocate(Size, Size, 24, 0, 0, 0);
  for (unsigned y = 0; y < Size; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, int(y));
    for (unsigned x = 0; x < Size; ++x) {
      row[3 * x + 0] = BYTE(x ^ y);
      row[3 * x + 1] = BYTE(x * 3 + y);
      row[3 * x + 2] = BYTE((x * y) >> 5);
    }
  }
  path = std::string("/tmp/qarvel_bench_") + std::to_string(Size) +
         (format == FIF_JPEG ? ".jpg" : ".tga");
  if (!FreeImage_Save(format, image, path.c_str(), format == FIF_JPEG ? JPEG_QUALITYGOOD : 0))
    throw std::runtime_error("cannot write " + path);
  FreeImage_Unload(image);
  return path;
}

void libraryDecodeOnly(benchmark::State& state, FREE_IMAGE_FORMAT format, int flags = 0) {
  const std::string& path = imagePath(format);
  for (auto _ : state) {
    FIBITMAP* image = FreeImage_Load(format, path.c_str(), flags);
    benchmark::DoNotOptimize(image);
    FreeImage_Unload(image);
  }
}

void bitmapWithMipmaps(benchmark::State& state, FREE_IMAGE_FORMAT format) {
  const std::string& path = imagePath(format);
  for (auto _ : state) {
    Util::CBitmap bitmap;
    bitmap.load(path.c_str());
    bitmap.buildMipmaps();
    benchmark::DoNotOptimize(bitmap.getPixels(bitmap.getNumLevels() - 1));
  }
}

void BM_FreeImageLoadJpeg(benchmark::State& state) { libraryDecodeOnly(state, FIF_JPEG); }
// The library's decode with the accurate transform, the one the bitmap asks for.
void BM_FreeImageLoadJpegAccurate(benchmark::State& state) {
  libraryDecodeOnly(state, FIF_JPEG, JPEG_ACCURATE);
}
void BM_BitmapLoadJpegWithMipmaps(benchmark::State& state) { bitmapWithMipmaps(state, FIF_JPEG); }
void BM_FreeImageLoadTarga(benchmark::State& state) { libraryDecodeOnly(state, FIF_TARGA); }
void BM_BitmapLoadTargaWithMipmaps(benchmark::State& state) { bitmapWithMipmaps(state, FIF_TARGA); }

BENCHMARK(BM_FreeImageLoadJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeImageLoadJpegAccurate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapLoadJpegWithMipmaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeImageLoadTarga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapLoadTargaWithMipmaps)->Unit(benchmark::kMillisecond);

}  // namespace
