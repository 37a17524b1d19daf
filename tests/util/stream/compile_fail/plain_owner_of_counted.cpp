// Compiled by a test, not built: a plain pointer that would own a counted object must not
// compile, while the same field held through a counted pointer does.
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace {

class CMaterial : public Util::CRefCounter, public Util::IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "CMaterial"; }
};

class CMesh : public Util::IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "CMesh"; }
  void serial(Util::IMStream& stream) override { stream.serialPtr(material); }
#ifdef QARVEL_HELD_BY_COUNT
  Util::CSmartPtr<CMaterial> material;
#else
  CMaterial* material = nullptr;
#endif
};

}  // namespace

void serialMesh(Util::IMStream& stream, CMesh& mesh) { mesh.serial(stream); }
