#pragma once
// An intrusive many-to-many relation: one record per (A, B) pair, linked into a list on each
// side, so that either end can walk its pairs and a record can leave both lists in constant
// time. New records go to the head of both lists.

namespace Util {

// TRecord derives from CBinaryRelation<A, B, TRecord>.
template <class A, class B, class TRecord>
class CBinaryRelation {
 public:
  CBinaryRelation() = default;
  CBinaryRelation(const CBinaryRelation&) = delete;
  CBinaryRelation& operator=(const CBinaryRelation&) = delete;
  virtual ~CBinaryRelation() = default;

  // Stores both ends and inserts the record at the head of both lists.
  static void link(TRecord* record, A* a, B* b, TRecord*& headOfA, TRecord*& headOfB) {
    CBinaryRelation* r = record;
    r->first = a;
    r->second = b;
    r->nextOfB = headOfB;
    r->linkToThisOfB = &headOfB;
    if (headOfB) asRelation(headOfB)->linkToThisOfB = &r->nextOfB;
    headOfB = record;
    r->nextOfA = headOfA;
    r->linkToThisOfA = &headOfA;
    if (headOfA) asRelation(headOfA)->linkToThisOfA = &r->nextOfA;
    headOfA = record;
  }

  // Removes the record from both lists, clears both ends and destroys the record.
  void unlink() {
    if (linkToThisOfB) {
      *linkToThisOfB = nextOfB;
      if (nextOfB) asRelation(nextOfB)->linkToThisOfB = linkToThisOfB;
    }
    if (linkToThisOfA) {
      *linkToThisOfA = nextOfA;
      if (nextOfA) asRelation(nextOfA)->linkToThisOfA = linkToThisOfA;
    }
    first = nullptr;
    second = nullptr;
    nextOfA = nextOfB = nullptr;
    linkToThisOfA = linkToThisOfB = nullptr;
    delete this;
  }

  A* getFirst() const { return first; }
  B* getSecond() const { return second; }
  TRecord* getNextOfFirst() const { return nextOfA; }
  TRecord* getNextOfSecond() const { return nextOfB; }

 private:
  static CBinaryRelation* asRelation(TRecord* record) { return record; }

  A* first = nullptr;
  B* second = nullptr;
  TRecord* nextOfB = nullptr;
  TRecord** linkToThisOfB = nullptr;
  TRecord* nextOfA = nullptr;
  TRecord** linkToThisOfA = nullptr;
};

}  // namespace Util
