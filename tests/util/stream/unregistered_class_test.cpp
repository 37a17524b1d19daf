// The writer stores an object's class name for the reader to create it by: an object whose
// class has no registered name is refused before any of it is written.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"

namespace {

// Names itself as the interface does: not at all, as a kind that forgot to would.
class CUnnamedPart : public Util::IStreamable, public Util::CRefCounter {
 public:
  void serial(Util::IMStream& stream) override { stream.serial(value); }
  uint32_t value = 7;
};

class CNamedPart : public CUnnamedPart {
 public:
  void getClassName(std::string& name) const override { name = "CWriterTestPart"; }
};

// Named, but no factory makes it.
class CUnregisteredPart : public CNamedPart {
 public:
  void getClassName(std::string& name) const override { name = "CWriterTestNeverRegistered"; }
};

template <class T>
std::string refusal() {
  Util::CSmartPtr<CUnnamedPart> part(new T);
  Util::CMemoryStream out(true);
  try {
    out.serialPtr(part);
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(out.getBuffer().empty()) << "nothing of the object is written";
    return e.what();
  }
  return "written";
}

TEST(StreamWriterClassNames, AnObjectWithoutARegisteredClassNameIsRefused) {
  Util::registerClass("CWriterTestPart", &Util::createInstanceOf<CNamedPart>);
  EXPECT_NE(refusal<CUnnamedPart>().find("CUnnamedPart has no registered class name (\"\")"),
            std::string::npos)
      << refusal<CUnnamedPart>();
  EXPECT_NE(refusal<CUnregisteredPart>().find("(\"CWriterTestNeverRegistered\")"),
            std::string::npos)
      << refusal<CUnregisteredPart>();

  // A registered one is written and read back.
  Util::CSmartPtr<CUnnamedPart> part(new CNamedPart);
  Util::CMemoryStream out(true);
  out.serialPtr(part);
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  Util::CSmartPtr<CUnnamedPart> read;
  in.serialPtr(read);
  ASSERT_NE(dynamic_cast<CNamedPart*>(read.get()), nullptr);
  EXPECT_EQ(static_cast<CNamedPart*>(read.get())->value, 7u);
}

// The stream asks each new class its name: one that gives none is refused even when the object
// written before it named a registered class (it was written under that class's name, and read
// back as an object of that class).
TEST(StreamWriterClassNames, AnUnnamedClassAfterANamedOneIsRefused) {
  Util::registerClass("CWriterTestPart", &Util::createInstanceOf<CNamedPart>);
  Util::CMemoryStream out(true);
  Util::CSmartPtr<CUnnamedPart> named(new CNamedPart), unnamed(new CUnnamedPart);
  out.serialPtr(named);
  const size_t written = out.getBuffer().size();
  try {
    out.serialPtr(unnamed);
    ADD_FAILURE() << "the unnamed object was written";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("has no registered class name (\"\")"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(out.getBuffer().size(), written) << "nothing of it is written";
}

}  // namespace
