#pragma once
// Deaths of the objects that tell them (counted objects tell theirs from their counted base's
// destructor). A part above that keeps the addresses of such objects, as a stream's table does,
// listens here, so that the counted base needs to know nothing of it.
namespace Util {

using TDeathListener = void (*)(const void* address);

// Sets the one listener; the same one may be set again from any thread.
void listenToDeaths(TDeathListener listener);
// Tells the listener, if one is set, that the object at address is dying.
void tellDeath(const void* address);

}  // namespace Util
