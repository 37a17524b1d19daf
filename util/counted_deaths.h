#pragma once
// The counted objects that die while one is watched: a write learns from it which of the
// objects it held went when it let go of them, whoever freed them.
#include <vector>

namespace Util {

class CRefCounter;

class CCountedDeaths {
 public:
  // Deaths on this thread go to died until the watch ends; watches may nest.
  explicit CCountedDeaths(std::vector<const CRefCounter*>& died);
  CCountedDeaths(const CCountedDeaths&) = delete;
  CCountedDeaths& operator=(const CCountedDeaths&) = delete;
  ~CCountedDeaths();

  // Called by the counted base's destructor.
  static void died(const CRefCounter* object);

 private:
  std::vector<const CRefCounter*>& log;
  CCountedDeaths* outer;
  static thread_local CCountedDeaths* innermost;
};

}  // namespace Util
