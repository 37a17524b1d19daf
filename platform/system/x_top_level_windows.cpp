/*
 * Asks the X server over XCB which top-level windows show, and picks out those that appear later.
 * Both users work by difference: a sorted list of shown windows is taken first, and a later look
 * treats an id missing from it as new, then checks that it is a program's window. XTopLevelWatch
 * looks only when its caller asks, while XFocusNewWindow looks repeatedly from a thread of its own
 * and focuses the first new window with the right title. Each has its own connection, and a failed
 * reply counts as nothing found.
 */
#include "platform/system/x_top_level_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace sys {
namespace detail {
namespace {

xcb_connection_t* asConnection(void* connection) {
  return static_cast<xcb_connection_t*>(connection);
}

// Each reply of XCB is the caller's to free.
template <typename T>
struct CFreed {
  T* reply;
  explicit CFreed(T* r) : reply(r) {}
  ~CFreed() { std::free(reply); }
  CFreed(const CFreed&) = delete;
  CFreed& operator=(const CFreed&) = delete;
};

// Takes a property of whatever type, as titles come in more than one text encoding. The length
// 1024 counts 32-bit units, so a text is cut at 4096 bytes. A missing property answers with format
// 0 and so gives the empty string.
std::string stringProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  CFreed<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply.reply || reply.reply->format != 8) return "";
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply.reply));
  return std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(reply.reply)));
}

// How often a watch of a box about to show looks, and for how long at most.
constexpr auto FocusLookPeriod = std::chrono::milliseconds(20);
// At one look each 20 ms this allows at most about 1500 looks.
constexpr auto FocusLookLimit = std::chrono::seconds(30);

}  // namespace

std::unique_ptr<XTopLevels> XTopLevels::connect() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect never returns null: a failed connection is still an object, which has to be
  // disconnected to be freed.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen DISPLAY names: ":0.1" gives screenNumber 1 and so one step. rem reaches 0
  // if the server has fewer screens, and then there is no root to use.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<XTopLevels>(new XTopLevels(c, screens.data->root));
}

XTopLevels::XTopLevels(void* c, std::uint32_t rootWindow) : connection(c), root(rootWindow) {}

XTopLevels::~XTopLevels() { xcb_disconnect(asConnection(connection)); }

std::vector<std::uint32_t> XTopLevels::shown() {
  xcb_connection_t* c = asConnection(connection);
  std::vector<std::uint32_t> windows;
  CFreed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree.reply) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply);
  const int count = xcb_query_tree_children_length(tree.reply);
  // All the questions first, then the answers: one round trip, not one a window.
  std::vector<xcb_get_window_attributes_cookie_t> asked;
  for (int i = 0; i < count; ++i) asked.push_back(xcb_get_window_attributes(c, children[i]));
  for (int i = 0; i < count; ++i) {
    xcb_generic_error_t* error = nullptr;
    CFreed<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, asked[static_cast<std::size_t>(i)], &error));
    std::free(error);  // gone meanwhile
    if (attributes.reply && attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE)
      windows.push_back(children[i]);
  }
  // The server lists children in stacking order; callers run binary_search on this result, so it
  // must be sorted by id.
  std::sort(windows.begin(), windows.end());
  return windows;
}

bool XTopLevels::isProgramWindow(std::uint32_t window) {
  xcb_connection_t* c = asConnection(connection);
  CFreed<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!attributes.reply) return false;
  return !attributes.reply->override_redirect || holdsManagedWindow(window, 3);
}

// A window manager marks each window it manages with WM_STATE.
bool XTopLevels::holdsManagedWindow(std::uint32_t window, int depth) {
  xcb_connection_t* c = asConnection(connection);
  const xcb_atom_t state = atom("WM_STATE");
  // Asks for zero bytes of the value, since the type alone tells whether the property exists.
  CFreed<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  if (property.reply && property.reply->type != XCB_ATOM_NONE) return true;
  // Depth counts the levels still to search below this window: a start at 3 tests the window
  // itself and three generations of descendants.
  if (depth == 0) return false;
  CFreed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree.reply) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply);
  for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
    if (holdsManagedWindow(children[i], depth - 1)) return true;
  return false;
}

// Creates the atom if the server does not know the name yet, so none comes back only when the
// request fails. Each call is a round trip.
std::uint32_t XTopLevels::atom(const char* name) {
  xcb_connection_t* c = asConnection(connection);
  CFreed<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c,
      xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
      nullptr));
  return reply.reply ? reply.reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string XTopLevels::titleOf(std::uint32_t window) {
  xcb_connection_t* c = asConnection(connection);
  const xcb_atom_t wide = atom("_NET_WM_NAME");
  std::string title = wide != XCB_ATOM_NONE ? stringProperty(c, window, wide) : "";
  return title.empty() ? stringProperty(c, window, XCB_ATOM_WM_NAME) : title;
}

void XTopLevels::focus(std::uint32_t window) {
  xcb_connection_t* c = asConnection(connection);
  // An error (the window gone meanwhile) comes back as an event nobody reads.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // XCB only buffers the request; without the flush it could wait unsent, as the watching thread
  // asks nothing more after this.
  xcb_flush(c);
}

std::unique_ptr<XTopLevelWatch> XTopLevelWatch::start() {
  std::unique_ptr<XTopLevels> windows = XTopLevels::connect();
  if (!windows) return nullptr;
  auto watch = std::make_unique<XTopLevelWatch>();
  watch->shownAtStart = windows->shown();
  watch->windows = std::move(windows);
  return watch;
}

// The starting list is never updated, so the answer stays true while the new window shows, and a
// window that came and went between two calls is missed.
bool XTopLevelWatch::newWindowShown() {
  for (std::uint32_t window : windows->shown())
    if (!std::binary_search(shownAtStart.begin(), shownAtStart.end(), window) &&
        windows->isProgramWindow(window))
      return true;
  return false;
}

XFocusNewWindow::XFocusNewWindow(const std::string& boxTitle)
    : title(boxTitle), windows(XTopLevels::connect()) {
  // What shows before the box: taken here, before the caller makes the box.
  if (windows) shownBefore = windows->shown();
  // Started last, because the thread reads shownBefore and uses the connection without a lock.
  watcher = std::thread([this] { watch(); });
}

XFocusNewWindow::~XFocusNewWindow() {
  // The thread sees this at its next turn of the loop, so the join waits for the look under way
  // and up to one 20 ms pause.
  stop = true;
  if (watcher.joinable()) watcher.join();
}

void XFocusNewWindow::watch() {
  const auto end = std::chrono::steady_clock::now() + FocusLookLimit;
  while (!stop && std::chrono::steady_clock::now() < end) {
    // A server whose last client, the program's own window, has just left resets and takes no
    // connection meanwhile; once back, it shows nothing but the box.
    if (!windows) windows = XTopLevels::connect();
    for (std::uint32_t window : windows ? windows->shown() : std::vector<std::uint32_t>()) {
      // The local lookup comes first, sparing known windows the round trips below.
      if (std::binary_search(shownBefore.begin(), shownBefore.end(), window)) continue;
      // A new window that fails here is not remembered, so one whose title is set only after it
      // shows is caught by a later look.
      if (!windows->isProgramWindow(window) || windows->titleOf(window) != title) continue;
      windows->focus(window);
      // Focus is given once; going on would pull the keyboard back from wherever the user moves
      // it.
      return;
    }
    std::this_thread::sleep_for(FocusLookPeriod);
  }
}

}  // namespace detail
}  // namespace sys
