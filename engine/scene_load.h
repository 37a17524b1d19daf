#pragma once
// One transfer of a scene through a scene stream: the models of the bank, the instance records,
// the hierarchy, the records that link instances to one another, the default shadow modes and
// the render-entry store. The same steps read or write, by the stream's direction.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "util/stream/stream.h"

namespace Engine {

class IModel;
class CLight;
class CScene;
class CSceneRenderContext;
class CStaticBatchSet;

class CSceneFile {
 public:
  static constexpr uint32_t CurrentVersion = 2;
  // The first version whose pointers are stored in the stream's compact form; older ones store
  // them wide.
  static constexpr uint32_t CompactPointersVersion = 2;
  // While loading, the bank keeps every model it is given: no cached one is evicted.
  static constexpr uint32_t LoadingBankBudget = 2147483647u;

  CSceneFile(CScene& scene, Util::IMStream& stream, CSceneRenderContext* context);
  CSceneFile(const CSceneFile&) = delete;
  CSceneFile& operator=(const CSceneFile&) = delete;

  // Reads into the scene (a failure leaves it empty) or writes it.
  void transfer();

 private:
  void transferSteps();
  void serialHeader();
  void serialMarker(uint32_t tag, const char* letters);
  void serialMedias();
  void readMedia();
  void writeMedia(const std::string& name);
  void serialInstanceRecords();
  // Reading: the instances of records from models, entered in the stream's table as a run.
  using TInstanceIds = Util::IMStream::CObjectIdRun<CInstance>;
  void readInstanceRecord(uint32_t index, TInstanceIds& ids);
  void writeInstanceRecord(CInstance* instance);
  void enterInstance(CInstance* instance);
  CInstance* readInstanceFromModel(IModel* model, TInstanceIds& ids);
  CInstance* readInstanceByClass(uint32_t index);
  // Reading: the model a record of that kind names, null when the bank has none of that name
  // (then kept in lastModelName).
  IModel* readRecordModel(uint8_t kind);
  void keepRecordHead(uint8_t kind);
  void serialHierarchy();
  void readChildren(uint32_t parentIndex);
  void writeChildren(CInstance* parent);
  void serialExtras();
  void readExtra(uint32_t index);
  uint32_t skipBlankExtras(uint32_t first);
  void serialDefaultModes();
  void serialRenderEntryStore();
  void checkLightMapEntries(CLight& light, const CStaticBatchSet& store);
  // Refuses or skips the light-map batches that cannot carry their coordinates, by whether
  // anything read files them for drawing.
  void settleLightMapBatches(CStaticBatchSet& store);
  // Reading: a count that is at most what the bytes left can hold.
  uint32_t serialCount(uint32_t count, uint64_t smallestElement);
  bool isInstanceFromBank(const CInstance* instance) const;

  CScene& scene;
  Util::IMStream& stream;
  CSceneRenderContext* context;
  const bool reading;
  uint32_t version = CurrentVersion;
  std::vector<CInstance*> records;  // the instance records, in stream order
  // Reading: what each record's instance told of itself once its record was read, while it was
  // at hand: the second pass and the steps after it would wait on memory to ask it again.
  using CRecordNotes = CInstance::CLoadNotes;
  std::vector<CRecordNotes> recordNotes;
  // Reading: the lights and the instances that name entries of the store, in stream order.
  std::vector<CInstance*> storeUsers;
  std::map<const CInstance*, uint32_t> recordIndex;  // writing: an instance's record index
  std::string lastModelName;                         // reading: the model the last record named
  IModel* lastModel = nullptr;
  std::string lastRecordHead;  // reading: the stored head of the last record naming lastModel
};

}  // namespace Engine
