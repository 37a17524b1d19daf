/*
 * Minimal particle, emitter, force and zone classes for tests to bind to a located. The particle
 * and the emitter note the calls they receive in public vectors and counters, which a test reads
 * after driving the located; the force and the zone act on the target elements they are given.
 * Nothing clears the records, so they build up over all steps of a test.
 */
#pragma once
// Small bindables that record what the located asks of them.
#include <string>
#include <vector>

#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_zone.h"

namespace FXLIBTest {

// Appends one line per hook call, so tests can compare whole sequences.
struct CHookLog {
  // Particles given the same log add to one list, which shows the order of calls between them.
  std::vector<std::string> lines;
  void add(const std::string& line) { lines.push_back(line); }
};

class CTestParticle : public FXLIB::CPSParticle {
 public:
  // The log is borrowed and must outlive the particle. With a null log the text lines are dropped,
  // but the vectors below still fill.
  explicit CTestParticle(CHookLog* hookLog = nullptr, uint32_t faces = 10)
      : log(hookLog), maxFaces(faces) {}
  void getClassName(std::string& className) const override { className = "CTestParticle"; }
  // Streams only the bindable's own part; the face limit, the log and the records are not written.
  void serial(Util::IMStream& stream) override { FXLIB::CPSLocatedBindable::serial(stream); }
  void step(uint32_t pass) override {
    steps.push_back(pass);
    stepTimes.push_back(FXLIB::getStepState().stepTime);
  }
  void onElementCreated(const FXLIB::CPSEmitterInfo& info) override {
    // The size is read inside the hook, so the line shows whether the located already counts the
    // new element. Without an owner it logs 0.
    note("created size=" + std::to_string(owner ? owner->getSize() : 0));
    createdInfos.push_back(info);
  }
  void onElementRemoved(uint32_t i) override { note("removed " + std::to_string(i)); }
  // Unlike the overload above, this one needs an owner, because it reads the position of slot i
  // during the call. For i = 2 and a time of 0.5 the line is "removed 2 t=0.500000", as
  // std::to_string prints six decimals.
  void onElementRemoved(uint32_t i, float timeToStepEnd) override {
    note("removed " + std::to_string(i) + " t=" + std::to_string(timeToStepEnd));
    removalTimes.push_back(timeToStepEnd);
    removedPositions.push_back(owner->getPos()[i]);
  }
  void onResize(uint32_t n) override { note("resize " + std::to_string(n)); }
  void dropAllReferences() override { note("dropAll"); }
  void onMotionTypeChanged(bool parametric) override {
    note(std::string("motion ") + (parametric ? "on" : "off"));
  }
  uint32_t getMaxNumFaces() const override { return maxFaces; }
  uint8_t countUserMatrixUses() const override { return userMatrixUses; }

  uint8_t userMatrixUses = 0;
  std::vector<uint32_t> steps;
  std::vector<float> removalTimes, stepTimes;
  std::vector<Util::CVector> removedPositions;
  std::vector<FXLIB::CPSEmitterInfo> createdInfos;

 private:
  void note(const std::string& line) {
    if (log) log->add(line);
  }
  CHookLog* log;
  uint32_t maxFaces;
};

// Emits `perStep` elements from each of its elements on every regular emission.
class CTestEmitter : public FXLIB::CPSEmitter {
 public:
  // With no target the emitter still records its calls but queues nothing.
  explicit CTestEmitter(FXLIB::CPSLocated* into = nullptr, uint32_t type = Regular) {
    setEmittedType(into);
    emissionType = type;
  }
  bool testEmitForever() const override { return emitsForever; }
  void processTriggerRequest() override { ++prepared; }
  // Covers elements from first up to the owner's size. With 5 elements, first = 3 and perStep = 2
  // it queues four spawns, two each from elements 3 and 4. The call is recorded before the target
  // check, so it shows up even when nothing can be emitted.
  void emitRegular(uint32_t first) override {
    regularFirsts.push_back(first);
    if (!emittedType) return;
    for (uint32_t i = first; i < owner->getSize(); ++i)
      for (uint32_t k = 0; k < perStep; ++k)
        emittedType->queueSpawn(owner->getPos()[i], Util::CVector(), owner, i,
                                owner->getMatrixMode(), 0.0f);
  }
  void emitOnce(uint32_t first) override { onceFirsts.push_back(first); }
  void emitImmediately(uint32_t i, uint32_t multiplier) override {
    // Packs both arguments into one number: element 3 with multiplier 2 gives 302. This stays
    // unambiguous only while the multiplier is below 100.
    immediate.push_back(i * 100 + multiplier);
  }
  void lowerPhase(uint32_t i, float amount) override {
    (void)i;
    // Keeps just the amount, so entries can be told apart only by call order.
    phaseShifts.push_back(amount);
  }
  void raiseTriggerRequest() override { ++triggers; }
  void emit(const Util::CVector& source, uint32_t, Util::CVector& pos,
            Util::CVector& speed) override {
    pos = source;
    speed = Util::CVector();
  }

  bool emitsForever = false;
  uint32_t perStep = 1;
  uint32_t prepared = 0, triggers = 0;
  std::vector<uint32_t> regularFirsts, onceFirsts, immediate;
  std::vector<float> phaseShifts;
};

// Adds a constant acceleration times the step time to every target element.
class CTestForce : public FXLIB::CPSForce {
 public:
  explicit CTestForce(Util::CVector a = Util::CVector(0, 0, -1)) : acceleration(a) {}
  void computeForces(FXLIB::CPSLocated& target) override;
  void step(uint32_t pass) override { (void)pass; }
  // One acceleration serves all elements, so there is no per-element data to keep in step with the
  // located.
  void onElementCreated(const FXLIB::CPSEmitterInfo& info) override { (void)info; }
  void onElementRemoved(uint32_t i) override { (void)i; }
  void onResize(uint32_t n) override { (void)n; }
  Util::CVector acceleration;
};

// The plane z = 0: elements crossing it downwards hit it, with their speed mirrored.
class CTestZone : public FXLIB::CPSZone {
 public:
  void computeCollisions(FXLIB::CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  void step(uint32_t pass) override { (void)pass; }
  void onElementCreated(const FXLIB::CPSEmitterInfo& info) override { (void)info; }
  void onElementRemoved(uint32_t i) override { (void)i; }
  void onResize(uint32_t n) override { (void)n; }
};

}  // namespace FXLIBTest
