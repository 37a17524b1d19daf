#include "engine/scene_load.h"

#include <algorithm>
#include <stdexcept>

#include "engine/instance.h"
#include "engine/light.h"
#include "engine/light_map.h"
#include "engine/mesh_instance.h"
#include "engine/model.h"
#include "engine/render_entry_store.h"
#include "engine/scene.h"
#include "util/base/trace.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

constexpr uint8_t KindByClassName = 0;
constexpr uint8_t KindFromModel = 1;

// The smallest records, for checking stored counts against the bytes left: a media is a name
// length and a pointer id; an instance record at least a kind byte and a pointer id.
constexpr uint64_t MediaNameBytes = 4;
constexpr uint64_t InstanceKindBytes = 1;
// A record of the hierarchy: its count of children, then their record indices.
constexpr uint64_t ChildCountBytes = sizeof(uint32_t);
// Below the smallest record of an instance from a model (a kind byte, a name length, two tags
// and the offset matrix): the room reserved for instances is never more than the bytes left can
// fill, whatever count a file claims.
constexpr uint64_t ModelRecordBytes = 64;

[[noreturn]] void throwCorrupt(const std::string& what) {
  throw Util::EStreamFormatException("corrupt scene stream: " + what);
}

}  // namespace

void CScene::load(Util::IMStream& stream, CSceneRenderContext* context) {
  CSceneFile(*this, stream, context).transfer();
}

CSceneFile::CSceneFile(CScene& target, Util::IMStream& source, CSceneRenderContext* renderContext)
    : scene(target), stream(source), context(renderContext), reading(source.isReading()) {}

void CSceneFile::transfer() {
  if (reading) {
    if (!scene.getModelBank()) scene.setModelBank(new CModelBank);
    scene.getModelBank()->setMemoryBudget(LoadingBankBudget);
  }
  // The header tells the form of the pointers that follow it; the stream keeps its own after.
  struct CFormatKept {
    Util::IMStream& stream;
    const Util::IMStream::EPointerFormat format = stream.getPointerFormat();
    ~CFormatKept() { stream.setPointerFormat(format); }
  } kept{stream};
  serialHeader();
  if (!reading) {
    transferSteps();
    return;
  }
  scene.clear();
  try {
    transferSteps();
  } catch (...) {
    // Half-linked instances are worse than none: the caller gets an empty scene.
    scene.clear();
    scene.getRenderEntryStore().clear();
    throw;
  }
}

void CSceneFile::transferSteps() {
  serialMedias();
  serialInstanceRecords();
  serialHierarchy();
  serialExtras();
  serialDefaultModes();
  serialRenderEntryStore();
  serialMarker(Util::makeTag("end_"), "end_");
}

// Read before the scene is cleared, so that a stream too new for this reader leaves the scene
// as it was.
void CSceneFile::serialHeader() {
  serialMarker(Util::makeTag("scne"), "scne");
  version = stream.serialVersion(CurrentVersion);
  // Scenes written before the compact form of pointers carry theirs wide.
  stream.setPointerFormat(version < CompactPointersVersion
                              ? Util::IMStream::EPointerFormat::Wide
                              : Util::IMStream::EPointerFormat::Compact);
}

// Reading: a file of anything else (zeros, another format, a shifted record) is refused at
// the first marker that is not where it belongs, rather than read as an empty scene.
void CSceneFile::serialMarker(uint32_t tag, const char* letters) {
  if (!reading) {
    stream.serialTag(tag);
    return;
  }
  uint32_t stored = 0;
  stream.serial(stored);
  if (stored != tag)
    throwCorrupt(
        Util::formatString("section marker '%s' expected, 0x%08x found instead", letters, stored));
}

uint32_t CSceneFile::serialCount(uint32_t count, uint64_t smallestElement) {
  stream.serial(count);
  stream.checkCount(count, smallestElement);
  return count;
}

// ---- medias ----

void CSceneFile::serialMedias() {
  std::vector<std::string> names;
  if (!reading && scene.getModelBank()) scene.getModelBank()->getKeys(names);
  const uint32_t count =
      serialCount(uint32_t(names.size()), MediaNameBytes + stream.getSmallestPointerSize());
  for (uint32_t i = 0; i < count; ++i) {
    if (reading)
      readMedia();
    else
      writeMedia(names[i]);
  }
}

void CSceneFile::writeMedia(const std::string& name) {
  std::string mediaName = name;
  stream.serial(mediaName);
  Util::CSmartPtr<IModel> model = scene.getModelBank()->find(name);
  stream.serialPtr(model);
}

void CSceneFile::readMedia() {
  CModelBank& bank = *scene.getModelBank();
  std::string name;
  stream.serial(name);
  Util::CSmartPtr<IModel> model;
  stream.serialPtr(model);
  if (!model) throwCorrupt("media '" + name + "' has no model");
  if (!bank.find(name)) bank.insert(model.get());
  // A model the bank did not take (its name is taken) is discarded, but the stream keeps it
  // alive: its id may still be named by later records.
  if (bank.find(model->getKey()) != model.get()) stream.keepAlive(model.get());
  if (!context) return;
  if (IModel* held = bank.find(name)) held->uploadTextures(*context);
}

// ---- instance records ----

bool CSceneFile::isInstanceFromBank(const CInstance* instance) const {
  const IModel* model = instance->getModel();
  const CModelBank* bank = scene.getModelBank();
  return model && bank && bank->find(model->getKey()) == model;
}

void CSceneFile::serialInstanceRecords() {
  serialMarker(Util::makeTag("inst"), "inst");
  if (!reading) scene.getInstancesInAdditionOrder(records);
  const uint32_t count =
      serialCount(uint32_t(records.size()), InstanceKindBytes + stream.getSmallestPointerSize());
  if (reading) {
    records.reserve(count);
    recordNotes.reserve(count);
    scene.reserveInstances(count);
    const uint64_t modelRecords =
        std::min<uint64_t>(count, stream.getBytesLeft() / ModelRecordBytes);
    // The names of the models' instances wait in the queue until the last record is read.
    scene.nameIndex.reserveFilings(size_t(modelRecords));
    // Scenes are mostly mesh instances: one allocation for all of them.
    const CSlotReservation room(sizeof(CMeshInstance), modelRecords);
    // The stream watches their deaths through the block rather than one by one.
    stream.watchBlock(room.getRoomStart(), room.getRoomBytes());
    TInstanceIds ids(stream);
    for (uint32_t i = 0; i < count; ++i) readInstanceRecord(i, ids);
    scene.nameIndex.flushFilings();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) recordIndex[records[i]] = i;
  for (CInstance* instance : records) writeInstanceRecord(instance);
}

void CSceneFile::writeInstanceRecord(CInstance* instance) {
  uint8_t kind = isInstanceFromBank(instance) ? KindFromModel : KindByClassName;
  stream.serial(kind);
  if (kind == KindByClassName) {
    stream.serialPtr(instance);
    return;
  }
  std::string modelName = instance->getModel()->getKey();
  stream.serial(modelName);
  instance->serial(stream);
  enterInstance(instance);
}

// A scene owns its instances outright (it deletes them itself): none is reference counted, as
// the run their records' reader enters them in takes for granted.
void CSceneFile::enterInstance(CInstance* instance) { stream.serialObjectId(instance, nullptr); }

void CSceneFile::readInstanceRecord(uint32_t index, TInstanceIds& ids) {
  CInstance* instance = nullptr;
  // Records name their models in runs (the instances of one model one after the other): a
  // record whose head, its kind and its model's name, has the last one's bytes is known by them.
  // Nothing leaves the bank while a scene loads.
  if (lastModel && stream.skipHeldBytes(lastRecordHead.data(), lastRecordHead.size())) {
    instance = readInstanceFromModel(lastModel, ids);
  } else {
    uint8_t kind = 0;
    stream.serial(kind);
    instance = kind != KindByClassName ? readInstanceFromModel(readRecordModel(kind), ids)
                                       : readInstanceByClass(index);
  }
  records.push_back(instance);
  // A blank extra record, as read in the second pass, leaves the instance as it is now.
  recordNotes.push_back(instance->getLoadNotes());
  if (context) instance->prepare(*context);
}

CInstance* CSceneFile::readInstanceFromModel(IModel* model, TInstanceIds& ids) {
  // Its record cannot be read without an instance of the model's class, and the instance joins
  // the scene before its record is read: an effect's instance takes its system's share of the
  // scene's cap as the record is read, and is refused by name past it. The record sets the
  // name, so the scene files it under that name after the record: the records' instances
  // together once the last is read, or before an instance that joins by its class.
  // Without the model, the scene reports what its bank holds.
  CInstance* instance = model ? model->createInstance() : scene.makeInstanceOfModel(lastModelName);
  if (!instance) throw std::runtime_error("Can't create instance with name " + lastModelName);
  scene.join(instance, false);
  instance->serial(stream);
  scene.nameIndex.queueFiling(instance);
  ids.enter(instance);
  return instance;
}

// The model is looked up only when a record names another than the last.
IModel* CSceneFile::readRecordModel(uint8_t kind) {
  const bool renamed = stream.readChangedText(lastModelName);
  if (renamed || !lastModel) {
    const CModelBank* bank = scene.getModelBank();
    lastModel = bank ? bank->find(lastModelName) : nullptr;
  }
  if (renamed || lastRecordHead.empty() || uint8_t(lastRecordHead[0]) != kind) keepRecordHead(kind);
  return lastModel;
}

// The head as the record stores it: its kind, then the model's name as a stored string.
void CSceneFile::keepRecordHead(uint8_t kind) {
  const auto length = uint32_t(lastModelName.size());
  lastRecordHead.assign(1, char(kind));
  lastRecordHead.append(reinterpret_cast<const char*>(&length), sizeof length);
  lastRecordHead += lastModelName;
}

CInstance* CSceneFile::readInstanceByClass(uint32_t index) {
  CInstance* instance = nullptr;
  stream.serialPtr(instance);
  if (!instance) throwCorrupt("instance record " + std::to_string(index) + " is empty");
  // An id met before names an object that is placed already or belongs to another record.
  if (instance->getScene())
    throwCorrupt("instance record " + std::to_string(index) + " repeats an earlier instance");
  // Filed at once, after the records before it, like every instance that joins a scene.
  scene.nameIndex.flushFilings();
  scene.addInstance(instance);
  return instance;
}

// ---- hierarchy ----

void CSceneFile::serialHierarchy() {
  if (!reading) {
    for (CInstance* parent : records) writeChildren(parent);
    return;
  }
  const uint32_t count = uint32_t(records.size());
  for (uint32_t i = 0; i < count;) {
    // Most instances of a large scene have no children: a run of their zero counts is stepped
    // over at once, without a read for each.
    const uint64_t childless =
        stream.countHeldZeros(uint64_t(count - i) * ChildCountBytes) / ChildCountBytes;
    if (childless == 0) {
      readChildren(i++);
      continue;
    }
    stream.takeHeldBytes(childless * ChildCountBytes);
    i += uint32_t(childless);
  }
}

void CSceneFile::writeChildren(CInstance* parent) {
  uint32_t count = parent->getNumChildren();
  stream.serial(count);
  for (uint32_t i = 0; i < count; ++i) {
    CInstance* child = parent->getChild(i);
    auto found = recordIndex.find(child);
    if (found == recordIndex.end())
      throw std::invalid_argument("CScene: child '" + child->getName() + "' of '" +
                                  parent->getName() + "' is not in the scene");
    uint32_t index = found->second;
    stream.serial(index);
  }
}

void CSceneFile::readChildren(uint32_t parentIndex) {
  uint32_t count = 0;
  stream.serial(count);
  // Most instances of a large scene have no children: nothing more to read or check.
  if (count == 0) return;
  stream.checkCount(count, 4);
  CInstance* parent = records[parentIndex];
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t childIndex = 0;
    stream.serial(childIndex);
    if (childIndex >= records.size())
      throwCorrupt("instance " + std::to_string(parentIndex) + " names child " +
                   std::to_string(childIndex) + " of " + std::to_string(records.size()));
    try {
      parent->addChild(records[childIndex]);
    } catch (const std::invalid_argument&) {
      throwCorrupt("instance " + std::to_string(childIndex) + " cannot be a child of instance " +
                   std::to_string(parentIndex) + ": the hierarchy would form a cycle");
    }
  }
}

// ---- second pass, modes and entry store ----

void CSceneFile::serialExtras() {
  if (!reading) {
    for (CInstance* instance : records) instance->serialExtra(stream);
    return;
  }
  const uint32_t count = uint32_t(records.size());
  for (uint32_t i = 0; i < count;) {
    i = skipBlankExtras(i);
    if (i < count) readExtra(i++);
  }
}

// Most instances of a large scene link nothing: the zeros held from the read position on are
// counted once for a run of their blank records, and the run is stepped over at once. Returns
// the first record not stepped over.
uint32_t CSceneFile::skipBlankExtras(uint32_t first) {
  constexpr uint64_t CountedAtOnce = 4096;
  const uint32_t count = uint32_t(records.size());
  uint32_t i = first;
  for (;;) {
    const uint64_t zeros = stream.countHeldZeros(CountedAtOnce);
    uint64_t used = 0;
    const uint32_t runStart = i;
    for (; i < count; ++i) {
      const CRecordNotes& notes = recordNotes[i];
      if (notes.blankExtraSize == 0 || zeros - used < notes.blankExtraSize) break;
      used += notes.blankExtraSize;
      if (notes.blankUsesStore) storeUsers.push_back(records[i]);
    }
    stream.takeHeldBytes(used);
    // Past the zeros counted, the run may go on: they are counted again from there.
    if (i == runStart || i == count || zeros < CountedAtOnce) return i;
  }
}

// A record that skipBlankExtras did not step over.
void CSceneFile::readExtra(uint32_t index) {
  CInstance* instance = records[index];
  instance->serialExtra(stream);
  // Asked while the instance is at hand: the steps after the store need only these.
  if (instance->usesEntryStore(recordNotes[index].namesEntries)) storeUsers.push_back(instance);
}

void CSceneFile::serialDefaultModes() {
  if (version < 1) {
    scene.setDefaultShadowModes(1, 1);
    return;
  }
  int32_t second = scene.getDefaultSecondShadowMode();
  int32_t mode = scene.getDefaultShadowMode();
  stream.serial(second);
  stream.serial(mode);
  if (reading) scene.setDefaultShadowModes(mode, second);
}

void CSceneFile::serialRenderEntryStore() {
  CRenderEntryStore& store = scene.getRenderEntryStore();
  store.serial(stream);
  if (!reading) return;
  // Entries were read before the batches they name: checked here, not at the first render.
  for (CInstance* instance : storeUsers) {
    instance->checkRenderEntries(store);
    if (instance->isLight()) checkLightMapEntries(*static_cast<CLight*>(instance), store);
  }
  settleLightMapBatches(store);
}

// A light-map batch draws only what the lighting passes file for it: the entries of the lights'
// light maps and the instances' own light-pass entries (those of every instance, as a motion
// type may still change).
void CSceneFile::settleLightMapBatches(CStaticBatchSet& store) {
  CStaticBatchPendingTables filed;
  store.resetPending(filed);
  for (CInstance* instance : storeUsers) {
    instance->collectExtraRenderEntries(store, filed);
    if (!instance->isLight()) continue;
    for (const Util::CSmartPtr<CLightMap>& map : static_cast<CLight*>(instance)->getLightMaps())
      if (map) map->fileEntries(store, filed, 0, CLightMap::NumEntryLists);
  }
  store.settleLightMapBatches(filed);
}

void CSceneFile::checkLightMapEntries(CLight& light, const CStaticBatchSet& store) {
  for (const Util::CSmartPtr<CLightMap>& map : light.getLightMaps())
    if (map) map->checkEntries(store);
}

}  // namespace Engine
