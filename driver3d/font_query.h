#pragma once
// Screen text and hardware occlusion queries, made by the driver (IDriver::createFont,
// IDriver::createOcclusionQuery) and carried by it through device resets.
#include <cstdint>

namespace Driver3D {

class IFont {
 public:
  // Draws from (x × back-buffer width, y × back-buffer height), truncated to whole pixels;
  // colour is 0xAARRGGBB. Returns the height of the text in pixels.
  virtual int drawText(float x, float y, const char* text, uint32_t colour) = 0;
  virtual ~IFont() = default;
};

class IOcclusionQuery {
 public:
  // getStatus answers. A device reset while the query counted loses its count: once ended it
  // answers NoAnswer, which callers treat as "visibility unknown" (draw what was tested).
  enum : int { Pending = 0, Hidden = 1, Visible = 2, NoAnswer = 3 };

  virtual ~IOcclusionQuery() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  // Never blocks; with flush the device starts the work it still owes.
  virtual int getStatus(bool flush) = 0;
  // The count once the status is Hidden or Visible; 0 otherwise.
  virtual uint32_t getVisiblePixelCount() = 0;
};

}  // namespace Driver3D
