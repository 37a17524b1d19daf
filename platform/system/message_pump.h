#pragma once
// The thread's message queue. Window changes and input become messages (message.h) in the order
// SDL reports them; peekMessage hands them out one by one, dispatchMessage runs the window's
// procedure. The usual pump:
//   sys::Message msg;
//   while (sys::peekMessage(msg, sys::PeekRemove)) {
//     if (msg.id == sys::MessageId::Quit) return false;
//     sys::translateMessage(msg);
//     sys::dispatchMessage(msg);
//   }
#include <functional>

#include "platform/system/message.h"

namespace sys {

enum PeekFlags : unsigned {
  PeekNoRemove = 0,
  PeekRemove = 1,
};

// Takes the next message without waiting; false when the queue is empty.
bool peekMessage(Message& message, unsigned flags = PeekRemove);

// Waits for the next message; false for Quit (its exit code is in message.wparam).
bool getMessage(Message& message);

// Queues Char messages for key presses that produce control characters (Back, Tab, Return,
// Escape); printable characters arrive as Char messages of their own from text input.
// Returns true when a character was queued.
bool translateMessage(const Message& message);

// Runs the procedure of the message's window; 0 for thread messages or destroyed windows.
LResult dispatchMessage(const Message& message);

// Queues Quit after the messages already waiting.
void postQuitMessage(int exitCode);

// Queues a message for a window (null: a thread message).
void postMessage(Window* window, MessageId id, WParam wparam = 0, LParam lparam = 0);

// Removes, translates and dispatches everything waiting; false when Quit came out of the queue.
bool pumpMessages();

// Takes what the system has for the thread, as peekMessage does, and tells whether a waiting
// message matches, leaving the queue as it is: a program busy inside one step asks there whether
// it is asked to end, and its loop handles the messages once the step is done.
bool isMessageWaiting(const std::function<bool(const Message&)>& match);

}  // namespace sys
