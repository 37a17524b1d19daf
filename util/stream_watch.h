#pragma once
// The objects a stream knows that can tell their death: a counted object tells it from its
// counted base's destructor, a streamable one from its streamable base's. A stream that keeps
// an id or an address of such an object watches it, and forgets the id or address when the
// object dies, whoever frees it: no later pointer resolves to the freed object, and no new
// object at its address is taken for it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Util {

class CStreamWatch {
 public:
  // Told each watched key whose object died, with the object as the watch was given it.
  class IForget {
   public:
    virtual void forget(uint64_t key, const void* object) = 0;

   protected:
    ~IForget() = default;
  };

  explicit CStreamWatch(IForget& forgetter) : forget(forgetter) {}
  CStreamWatch(const CStreamWatch&) = delete;
  CStreamWatch& operator=(const CStreamWatch&) = delete;
  ~CStreamWatch() { stop(); }

  // Watches key until the object whose death is told at address dies. A null address tells
  // nothing: nothing is watched.
  void watch(const void* address, uint64_t key, const void* object);
  // Forgets every watch.
  void clear();

  // Called by the destructors of the counted and streamable bases.
  static void died(const void* address);

 private:
  struct CWatch {
    uint64_t key;
    const void* object;
  };
  struct CSlot {
    const void* address;  // null when free, Removed when its watch was taken
    CWatch watch;
  };
  // Open addressing, an address once per key, so that a death costs a probe or two.
  size_t home(const void* address) const;
  void grow();
  void take(const void* address);
  void start();
  void stop();

  IForget& forget;
  std::vector<CSlot> slots;
  size_t count = 0;  // watches held
  size_t used = 0;   // slots not free, taken ones included
  std::vector<CWatch> taken;
  bool watching = false;
  CStreamWatch* outer = nullptr;   // the next watching stream of the thread
  CStreamWatch** chain = nullptr;  // the chain of the thread that started watching
  static thread_local CStreamWatch* innermost;
};

}  // namespace Util
