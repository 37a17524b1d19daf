// Loading a large image into a CBitmap with its mip chain, against the image library's own
// decode alone (for JPEG both with the library's default, fast transform and with the accurate
// one the bitmap uses). The images are made once per run in the temporary directory.
//
// PNG against libpng's simplified API, the code a user writes to read a PNG file into memory
// as the same pixels (blue, green, red, alpha; the bottom row first): the two arms side by
// side in one run, alternated, each round starting with the other arm, the best of three
// batches. At 256 x 256 and 2048 x 2048, colour with and without alpha. Beside it, the memory a
// load of an 8192 x 8192 RGBA file takes at its peak, over its pixels' bytes, for both.

#include "util/image/bitmap.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/side_by_side.h"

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

// ---- PNG against libpng ----

// A texture as artists hand them over: smooth shading with grain and a few hard edges, which
// compresses to about half of its pixels. Written by libpng with its default settings.
std::string pngPath(unsigned side, bool alpha) {
  const std::string path =
      "/tmp/qarvel_bench_" + std::to_string(side) + (alpha ? "_rgba" : "_rgb") + ".png";
  if (std::ifstream(path).good()) return path;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const unsigned channels = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(size_t(side) * side * channels);
  uint32_t grain = 12345;
  for (unsigned y = 0; y < side; ++y)
    for (unsigned x = 0; x < side; ++x) {
      uint8_t* p = &pixels[(size_t(y) * side + x) * channels];
      grain = grain * 1664525u + 1013904223u;
      const unsigned noise = grain >> 28;
      const unsigned u = x * 256 / side, v = y * 256 / side;
      const bool edge = ((x / 64) + (y / 64)) % 5 == 0;
      p[0] = uint8_t((edge ? 200 : u) + noise);
      p[1] = uint8_t((u + v) / 2 + noise);
      p[2] = uint8_t(v + (noise >> 1));
      if (alpha) p[3] = uint8_t(edge ? 255 : 128 + (u >> 1));
    }
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  return path;
}

// The floor: the file read by libpng's simplified API into blue, green, red and alpha, the
// bottom row first, as a bitmap holds it.
std::unique_ptr<uint8_t[]> libpngLoad(const std::string& path, size_t& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw std::runtime_error("libpng cannot read " + path);
  image.format = PNG_FORMAT_BGRA;
  bytes = PNG_IMAGE_SIZE(image);
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
  const png_int_32 stride = -png_int_32(PNG_IMAGE_ROW_STRIDE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.get(), stride, nullptr))
    throw std::runtime_error("libpng cannot decode " + path + ": " + image.message);
  return pixels;
}

void projectLoad(const std::string& path, Util::CBitmap& bitmap) { bitmap.loadPNG(path.c_str()); }

// Both arms must give the same bytes, or no ratio stands for the same work.
void requireSamePixels(const std::string& path) {
  Util::CBitmap bitmap;
  projectLoad(path, bitmap);
  size_t bytes = 0;
  const std::unique_ptr<uint8_t[]> floor = libpngLoad(path, bytes);
  if (bitmap.getLevel(0).pixels.size() != bytes ||
      std::memcmp(bitmap.getPixels(0), floor.get(), bytes) != 0)
    throw std::runtime_error("the bitmap and libpng read " + path + " differently");
}

// Rounds of one batch of each arm; the arm that goes first changes every round.
Bench::CSideBySide alternate(int rounds, int runs, const Bench::CArm& project,
                             const Bench::CArm& floor) {
  Bench::CSideBySide result;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      Bench::projectArm(result.project, runs, project);
      Bench::floorArm(result.floor, runs, floor);
    } else {
      Bench::floorArm(result.floor, runs, floor);
      Bench::projectArm(result.project, runs, project);
    }
  }
  return result;
}

void pngSideBySide(benchmark::State& state, unsigned side, bool alpha) {
  const std::string path = pngPath(side, alpha);
  requireSamePixels(path);
  const int runs = side >= 2048 ? 4 : 100;
  Bench::CArm project{[&] {
    Util::CBitmap bitmap;
    projectLoad(path, bitmap);
    benchmark::DoNotOptimize(bitmap.getPixels(0));
  }};
  Bench::CArm floor{[&] {
    size_t bytes = 0;
    benchmark::DoNotOptimize(libpngLoad(path, bytes).get());
  }};
  for (auto _ : state) Bench::reportSideBySide(state, alternate(3, runs, project, floor));
}

void BM_PngAgainstLibpng_256_RGBA(benchmark::State& state) { pngSideBySide(state, 256, true); }
void BM_PngAgainstLibpng_256_RGB(benchmark::State& state) { pngSideBySide(state, 256, false); }
void BM_PngAgainstLibpng_2048_RGBA(benchmark::State& state) { pngSideBySide(state, 2048, true); }
void BM_PngAgainstLibpng_2048_RGB(benchmark::State& state) { pngSideBySide(state, 2048, false); }

BENCHMARK(BM_PngAgainstLibpng_256_RGBA)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngAgainstLibpng_256_RGB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngAgainstLibpng_2048_RGBA)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngAgainstLibpng_2048_RGB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The process's resident bytes now and at their peak (which clear_refs sets back to now).
uint64_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident bytes a load adds, over the pixels' bytes; what the load keeps is freed after.
template <class TLoad>
double peakOverPixels(TLoad load, uint64_t pixelBytes) {
  const uint64_t before = statusBytes("VmRSS:");
  resetPeak();
  load();
  return double(statusBytes("VmHWM:") - before) / double(pixelBytes);
}

void BM_PngPeakMemory_8192_RGBA(benchmark::State& state) {
  const std::string path = pngPath(8192, true);
  const uint64_t pixelBytes = uint64_t(8192) * 8192 * 4;
  for (auto _ : state) {
    state.counters["project_peak"] = peakOverPixels(
        [&] {
          Util::CBitmap bitmap;
          projectLoad(path, bitmap);
        },
        pixelBytes);
    state.counters["floor_peak"] = peakOverPixels(
        [&] {
          size_t bytes = 0;
          libpngLoad(path, bytes);
        },
        pixelBytes);
  }
}

BENCHMARK(BM_PngPeakMemory_8192_RGBA)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
