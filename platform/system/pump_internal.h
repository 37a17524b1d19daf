#pragma once
// Links between the window and the message queue, not for use outside platform/system.
namespace sys {
class Window;
namespace detail {

// Forgets the queued messages of a window that is being destroyed.
void dropQueuedMessages(const Window* window);

// Marks every key as up (the application lost the keyboard focus).
void releaseAllKeys();

}  // namespace detail
}  // namespace sys
