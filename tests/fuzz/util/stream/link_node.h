#pragma once
// A small counted class whose records can form any graph, for the tests of failed stream reads
// and for the stream fuzz target: two links it keeps, a link its record still carries that it
// no longer keeps (read into a local and let go, as a later version of a class reads a field an
// older one wrote), and a plain field last, so that a stream cut anywhere fails a record after
// the objects it names were made. A tolerant node catches a failed read of its second link and
// goes on without it, as loaders that skip a broken part do. It knows its live instances. Its
// image writes the same bytes for any graph, cycles of counted pointers included, which the
// writer refuses to write from link nodes themselves: the image's pointers are links.
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CLinkNode : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CLinkNode";

  static std::set<CLinkNode*>& alive() {
    static std::set<CLinkNode*> objects;
    return objects;
  }
  static void registerClass() {
    Util::registerClass(ClassName, &Util::createInstanceOf<CLinkNode>);
  }
  // Frees what is left, whatever cycles it forms.
  static void unlinkAlive() {
    const std::vector<Util::CSmartPtr<CLinkNode>> left(alive().begin(), alive().end());
    for (CLinkNode* object : left) object->next = object->other = object->retired = nullptr;
  }

  CLinkNode() { alive().insert(this); }
  ~CLinkNode() override { alive().erase(this); }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serial(tolerant);
    stream.serialPtr(next);
    serialOther(stream);
    Util::CSmartPtr<CLinkNode> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
    stream.serial(value);
  }

  // Declared in this order, so that an object lets go of next, read first, before other.
  Util::CSmartPtr<CLinkNode> other, next;
  // Written in the place of the link the record no longer keeps; reading leaves it null.
  Util::CSmartPtr<CLinkNode> retired;
  bool tolerant = false;
  uint32_t value = 0;

 private:
  void serialOther(Util::IMStream& stream) {
    if (!stream.isReading() || !tolerant) return stream.serialPtr(other);
    try {
      stream.serialPtr(other);
    } catch (const std::exception&) {
      other = nullptr;
    }
  }
};

class CLinkNodeImage : public Util::IStreamable {
 public:
  explicit CLinkNodeImage(const char* className = CLinkNode::ClassName) : name(className) {}
  void getClassName(std::string& className) const override { className = name; }
  void serial(Util::IMStream& stream) override {
    stream.serial(tolerant);
    stream.serialLinkPtr(next);
    stream.serialLinkPtr(other);
    stream.serialLinkPtr(retired);
    stream.serial(value);
  }

  CLinkNodeImage *next = nullptr, *other = nullptr, *retired = nullptr;
  bool tolerant = false;
  uint32_t value = 0;

 private:
  const char* name;
};
