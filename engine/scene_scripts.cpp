/*
 * Limits what a scene's Lua scripts may spend, and decides when a draw-time function gets its
 * turn. The box keeps one account for loading and one for the current frame, which beginLoad and
 * beginFrame refill. Each run opens a CSceneScriptLimits, which takes the smaller of its own
 * bounds and what the account has left, and charges the account when it ends. Frame runs inside a
 * CDrawScriptPass share the scope of that pass. CDrawScriptCall asks mayRun before a call and
 * records the outcome with tookTurn, fail or stop; when a frame runs short, its round goes on into
 * the next, so that functions left out are served first.
 */
#include "engine/scene_scripts.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

#include "engine/lua_shading.h"
#include "engine/script_limits.h"
#include "util/base/trace.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace Engine {

namespace {

// Uses the largest unit that divides the duration evenly, so no fraction is lost: 120000 gives "2
// minutes", 90000 gives "90 seconds" and 1500 stays "1500 milliseconds".
std::string describeDuration(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 3600000 == 0) return std::to_string(ms / 3600000) + " hours";
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + " minutes";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

const char* runText(TSceneScriptRun run) { return run == SceneLoadRun ? "to load" : "in a frame"; }

uint64_t accountInstructions(TSceneScriptRun run) {
  return run == SceneLoadRun ? SceneLoadInstructions : SceneFrameInstructions;
}

std::chrono::milliseconds accountTime(TSceneScriptRun run) {
  // The time is derived from the instruction allowance, so changing that allowance moves both
  // bounds together.
  return scriptTimeNet(accountInstructions(run));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The box

CSceneScriptBox::CSceneScriptBox(Util::CLuaState& target)
    : Util::CLuaSandbox(target, SceneScriptMemoryCap) {
  // Both accounts start full, so scripts can run before the first explicit load or frame begins.
  beginLoad();
  beginFrame();
}

// The state may already be gone. If it is not, it must forget the watcher, which is this box, and
// the giving up, which is recorded in the state and would otherwise pass to the next box on it.
CSceneScriptBox::~CSceneScriptBox() {
  if (Util::CLuaState* target = getState()) {
    target->setRunWatcher(nullptr);
    target->takeRunsBack();
  }
}

void CSceneScriptBox::setWatch(TSceneScriptWatch newWatch) {
  watch = std::move(newWatch);
  // An empty watch unhooks the box, so the state does not call back for nothing.
  if (Util::CLuaState* target = getState()) target->setRunWatcher(watch ? this : nullptr);
}

bool CSceneScriptBox::isGivenUp() const {
  const Util::CLuaState* target = getState();
  return target && target->areRunsGivenUp();
}

// Called by the state while a script runs; the answer of the watch decides whether it goes on.
bool CSceneScriptBox::keepRunning() {
  CSceneScriptProgress progress;
  progress.loadTotal = SceneLoadInstructions;
  // The account is charged when a run ends, so this covers finished runs. The load run in progress
  // is added below: with 1000 in total, 700 left and 50 spent so far, loadSpent is 350. A run
  // whose budget was taken beforehand is not added, as it does not draw on the account.
  progress.loadSpent = SceneLoadInstructions - accounts[SceneLoadRun].instructions;
  if (currentRun) {
    progress.run = currentRun->getRun();
    progress.runSpent = currentRun->getInstructionsSpent();
    progress.runBudget = currentRun->getBudget();
    if (progress.run == SceneLoadRun && !currentRun->isBudgetTaken())
      progress.loadSpent += progress.runSpent;
  }
  if (currentOwner) progress.owner = currentOwner->getName();
  return !watch || watch(progress);
}

bool areSceneScriptsGivenUp(const Util::CLuaState* state) {
  const CSceneScriptBox* box = state ? CSceneScriptBox::of(*state) : nullptr;
  return box && box->isGivenUp();
}

// Gives null for a state whose sandbox is of another kind, so callers treat it as having no scene
// accounts.
CSceneScriptBox* CSceneScriptBox::of(const Util::CLuaState& state) {
  return dynamic_cast<CSceneScriptBox*>(Util::CLuaSandbox::of(state));
}

void CSceneScriptBox::beginLoad() {
  // The account is set anew, not topped up: what an earlier load left over is not carried along.
  accounts[SceneLoadRun] = {SceneLoadInstructions, accountTime(SceneLoadRun)};
}

void CSceneScriptBox::beginFrame() {
  // This has to come first, as it reports from frameSpent and costliest, which are reset below.
  tellFrame();
  ++frame;
  // A short frame keeps its round open. If A runs in frame 10 and nothing is left for B, frame 11
  // is still the same round: mayRun refuses A and lets B run. If that frame suffices, frame 12
  // starts a new round for both.
  if (!frameShort) ++round;
  frameShort = false;
  frameSpent = 0;
  costliest = nullptr;
  accounts[SceneFrameRun] = {SceneFrameInstructions, accountTime(SceneFrameRun)};
}

// A frame whose scripts spent most of what a frame gives them spent most of its time in them.
void CSceneScriptBox::tellFrame() {
  // Exactly half is not reported yet, and frameTold limits the message to one per box.
  if (frameTold || frameSpent <= SceneFrameInstructions / 2) return;
  frameTold = true;
  Util::debugLog(
      "Lua scripts took most of a frame: %llu of the %llu instructions a frame gives the scene's "
      "scripts, %llu of them by %s",
      static_cast<unsigned long long>(frameSpent),
      static_cast<unsigned long long>(SceneFrameInstructions),
      static_cast<unsigned long long>(costliest ? costliest->spent : 0),
      costliest ? costliest->getName().c_str() : "scripts of no known material");
}

// Adds a finished run to the frame's total and to its owner's share; a run without an owner counts
// in the total alone.
void CSceneScriptBox::chargeFrame(CSceneScriptOwner* owner, uint64_t instructions) {
  frameSpent += instructions;
  if (!owner) return;
  // An owner's share is reset when it is first charged in a new frame, so beginFrame needs no list
  // of owners to clear.
  if (owner->frame != frame) {
    owner->frame = frame;
    owner->spent = 0;
  }
  owner->spent += instructions;
  if (!costliest || owner->spent > costliest->spent) costliest = owner;
}

std::unique_ptr<Util::CLuaSandbox> makeSceneScriptBox(Util::CLuaState& state) {
  // The shading functions must be globals of the state before the box can import them by name.
  registerLuaShadingApi(state);
  auto box = std::make_unique<CSceneScriptBox>(state);
  for (const char* name : getLuaShadingFunctionNames()) box->importGlobal(name);
  for (const char* name : Util::getLuaMathApiNames()) box->importGlobal(name);
  return box;
}

void beginSceneScriptFrame(Util::CLuaSandbox& box) {
  // A sandbox that is not a scene box has no frame account and is left alone.
  if (auto* scene = dynamic_cast<CSceneScriptBox*>(&box)) scene->beginFrame();
}

void beginSceneScriptLoad(Util::CLuaSandbox& box) {
  if (auto* scene = dynamic_cast<CSceneScriptBox*>(&box)) scene->beginLoad();
}

// ---------------------------------------------------------------------------------------------
// The bounds of a run

std::chrono::milliseconds scriptTimeNet(uint64_t instructions) {
  using std::chrono::milliseconds;
  // Far beyond any run, near enough for the clock's arithmetic never to overflow.
  constexpr uint64_t Longest = uint64_t(1) << 40;
  const uint64_t net = std::min(instructions, Longest) * uint64_t(ScriptNetPerInstruction.count());
  // The product is in microseconds and the conversion drops fractions, so 2500 becomes 2
  // milliseconds. The minimum keeps short budgets from getting a limit near zero.
  return std::max(ScriptNetMinimum,
                  std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(net)));
}

uint64_t luaTextureInstructions(uint64_t texels) {
  // The minimum also gives a tiny or empty texture a cost.
  return std::max(TextureMinimumInstructions, texels * TextureTexelInstructions);
}

CSceneScriptOwner* currentScriptOwner(const Util::CLuaState& state) {
  CSceneScriptBox* box = CSceneScriptBox::of(state);
  return box ? box->getCurrentOwner() : nullptr;
}

namespace {

// One pass per thread: scripts run on another thread do not join it.
thread_local CDrawScriptPass* currentPass = nullptr;

}  // namespace

// A pass opened while another is open on the thread stays passive, so the outer one keeps its
// scope until it ends itself.
CDrawScriptPass::CDrawScriptPass() : inner(currentPass != nullptr) {
  if (!inner) currentPass = this;
}

CDrawScriptPass::~CDrawScriptPass() {
  if (!inner) currentPass = nullptr;
}

// Returns the pass whose scope the run is to use, or null if the run needs its own. The scope is
// opened by the first script run, so a pass that draws without scripts does not open one.
CDrawScriptPass* CDrawScriptPass::enter(Util::CLuaState& state, CSceneScriptBox* box) {
  CDrawScriptPass* pass = currentPass;
  if (!pass || !box) return nullptr;
  if (pass->scope && pass->state == &state) return pass;
  // The pass already serves another Lua state, and its scope cannot bound this one.
  if (pass->scope) return nullptr;
  // The pass bounds what the frame's account has left; each call takes its own budget from it.
  const CSceneScriptBox::CAccount& account = box->getAccount(SceneFrameRun);
  pass->scope.emplace(state, account.instructions, SceneScriptMemoryCap, account.time);
  pass->state = &state;
  return pass;
}

// A load run must not count against the frame's scope, so it closes that scope first, unless a run
// inside is still going. The next frame run opens a new one through enter.
void CDrawScriptPass::leave(Util::CLuaState& state) {
  CDrawScriptPass* pass = currentPass;
  if (pass && pass->scope && pass->state == &state && pass->running == 0) {
    pass->scope.reset();
    pass->state = nullptr;
  }
}

// The run's own scope, or its scope inside the pass's.
Util::CLuaLimitScope CSceneScriptLimits::openScope(Util::CLuaState& state, CDrawScriptPass* pass,
                                                   uint64_t budget,
                                                   std::chrono::milliseconds timeLimit,
                                                   uint64_t entryCharge) {
  if (pass) return Util::CLuaLimitScope(*pass->scope, budget, timeLimit, entryCharge);
  return Util::CLuaLimitScope(state, budget, SceneScriptMemoryCap, timeLimit);
}

// With 300 instructions left in the account and an own budget of 1000, the run gets 300 and
// accountBound is set. A budget taken beforehand is not cut this way, though its time still is.
// The initialisers build on each other, box before pass, pass before limits and limits before
// entryPaid, so the members must be declared in that order.
CSceneScriptLimits::CSceneScriptLimits(Util::CLuaState& state, TSceneScriptRun kind,
                                       uint64_t ownBudget, std::chrono::milliseconds timeLimit,
                                       CSceneScriptOwner* runOwner, bool taken,
                                       uint64_t entryCharge)
    : box(CSceneScriptBox::of(state)),
      run(kind),
      budget(ownBudget),
      budgetTaken(taken),
      accountBound(!taken && box && box->getAccount(kind).instructions < ownBudget),
      accountTimeBound(box && box->getAccount(kind).time < timeLimit),
      owner(runOwner),
      previousOwner(box ? box->getCurrentOwner() : nullptr),
      pass(kind == SceneFrameRun ? CDrawScriptPass::enter(state, box)
                                 : (CDrawScriptPass::leave(state), nullptr)),
      limits(openScope(state, pass, accountBound ? box->getAccount(kind).instructions : ownBudget,
                       accountTimeBound ? box->getAccount(kind).time : timeLimit, entryCharge)),
      // A scope of the run's own takes the charge as native work (a call's inside a pass took it).
      entryPaid(pass ? limits.isEntryPaid() : !entryCharge || state.chargeWork(entryCharge)) {
  // getInstructionsSpent subtracts from budget, so it must equal what the scope was really given.
  if (accountBound) budget = box->getAccount(kind).instructions;
  if (box) box->setCurrentOwner(owner.get());
  // A nested run leaves the outer run as the current one, because the outer run does the
  // accounting for both.
  if (box && !limits.isNested()) {
    previousRun = box->getCurrentRun();
    box->setCurrentRun(this);
  }
  if (pass) ++pass->running;
}

CSceneScriptLimits::~CSceneScriptLimits() {
  if (pass) --pass->running;
  if (!box) return;
  box->setCurrentOwner(previousOwner.get());
  if (!limits.isNested()) box->setCurrentRun(previousRun);
  // The enclosing run already counts what a nested one spent; charging it here would count it
  // twice.
  if (limits.isNested()) return;
  CSceneScriptBox::CAccount& account = box->getAccount(run);
  const uint64_t spent = getInstructionsSpent();
  // A run can spend slightly more than was left. With 300 left and 320 spent the account goes to
  // 0, where a plain unsigned subtraction would wrap round to a huge allowance.
  if (!budgetTaken) account.instructions -= std::min(spent, account.instructions);
  account.time = std::max(std::chrono::milliseconds(0), account.time - limits.getTimeTaken());
  // Runs with a budget taken beforehand are included, so the frame's report covers them although
  // the account does not.
  if (run == SceneFrameRun) box->chargeFrame(owner.get(), spent);
}

uint64_t CSceneScriptLimits::getInstructionsSpent() const {
  if (limits.isNested()) return 0;
  const uint64_t left = limits.getInstructionsLeft();
  return left < budget ? budget - left : 0;
}

bool CSceneScriptLimits::isStoppedByAccount() const {
  // This matches the opening words of the limit scope's own message, so the two texts must be
  // changed together; the same goes for the time limit in describeOverrun.
  return accountBound && limits.describeOverrun().rfind("it ran more than its budget", 0) == 0;
}

// When the shared account was the tighter bound, the message names the full allowance of all
// scripts, not the remainder this run happened to get.
std::string CSceneScriptLimits::describeOverrun() const {
  const std::string overrun = limits.describeOverrun();
  const bool timeStop = overrun.rfind("it ran longer than its time limit", 0) == 0;
  if (isStoppedByAccount())
    return "the scene's scripts ran past the " + std::to_string(accountInstructions(run)) +
           " instructions they may take together " + runText(run);
  if (timeStop && accountTimeBound)
    return "the scene's scripts ran past the " + describeDuration(accountTime(run)) +
           " they may take together " + runText(run);
  return overrun;
}

// ---------------------------------------------------------------------------------------------
// Draw-time functions

std::string describeScriptValue(const Util::CLuaObject& value) {
  std::string name = value.getId();
  Util::CLuaState* state = value.getLuaState();
  if (!state || !state->getState() || !value.isFunction()) return name;
  lua_State* L = state->getState();
  // Room is needed for the function and for what lua_getinfo may push. The ">" option takes the
  // function off again, so the stack ends level.
  if (!lua_checkstack(L, 2)) return name;
  value.push();
  lua_Debug info;
  // Lua gives -1 as the line of a C function and 0 for a main chunk; neither has a useful place to
  // show.
  if (lua_getinfo(L, ">S", &info) && info.linedefined > 0)
    name += Util::formatString(" (%s:%d)", info.short_src, info.linedefined);
  return name;
}

// The owner is the one whose run is going on at construction, and later messages name it.
CDrawScriptCall::CDrawScriptCall(const Util::CLuaState* state)
    : owner(state ? currentScriptOwner(*state) : nullptr) {}

bool CDrawScriptCall::mayRun(CSceneScriptBox* box) const {
  if (failed) return false;
  if (!box) return true;
  const uint64_t frame = box->getFrame();
  // A function stopped in this frame is not tried again until the next one.
  if (stoppedFrame == frame) return false;
  // It had its turn in an earlier frame of this round.
  if (lastRunRound == box->getRound() && lastRunFrame != frame) return false;
  if (box->getAccount(SceneFrameRun).instructions > 0) return true;
  // Noting the shortage makes beginFrame keep the round, so this function is among those served
  // next.
  box->noteFrameShort();
  return false;
}

void CDrawScriptCall::tookTurn(CSceneScriptBox* box) {
  if (!box) return;
  lastRunRound = box->getRound();
  lastRunFrame = box->getFrame();
}

std::string CDrawScriptCall::describe(const Util::CLuaObject& function, const char* suffix) const {
  std::string text = "Lua function '" + describeScriptValue(function) + suffix + "'";
  if (owner) text += " of " + owner->getName();
  return text;
}

// A failure is final: mayRun refuses the function from then on, so it is logged once. After the
// scripts were given up, an error says nothing about the function itself and is not held against
// it.
void CDrawScriptCall::fail(const Util::CLuaObject& function, const char* suffix,
                           const std::exception& failure) {
  if (failed || areSceneScriptsGivenUp(function.getLuaState())) return;
  failed = true;
  Util::debugLog("%s failed: %s", describe(function, suffix).c_str(), failure.what());
}

// A stop, unlike a failure, leaves the function callable. If it overran its own budget it has had
// its turn and waits for the next round; if the frame's account ran out, it keeps its turn for the
// next frame.
void CDrawScriptCall::stop(CSceneScriptBox* box, const Util::CLuaObject& function,
                           const char* suffix, const CSceneScriptLimits& limits) {
  if (box) {
    stoppedFrame = box->getFrame();
    // Cut short by what the frame had left, it did not have its turn.
    if (limits.isStoppedByAccount())
      box->noteFrameShort();
    else
      tookTurn(box);
  }
  if (stopTold || (box && box->isGivenUp())) return;
  stopTold = true;
  Util::debugLog("%s stopped: %s; it is called again in a later frame",
                 describe(function, suffix).c_str(), limits.describeOverrun().c_str());
}

}  // namespace Engine
