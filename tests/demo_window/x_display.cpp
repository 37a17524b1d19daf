/*
 * Runs a private X server and, if wanted, a window manager as child processes, then watches and
 * drives the windows there from outside as a separate X client. The server comes first, since it
 * chooses the display name that the client and the window manager need. Both starts wait up to a
 * limit and throw with the child's printed output on failure. A client lists windows, and their
 * ids go back into the calls that read pixels, send input, resize or paint. X errors land in one
 * process-wide variable, which a caller clears before the requests it wants to check.
 */
#include "demo_window/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace DemoWindowTest {

namespace {

void pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

// One colour channel of a pixel, given the channel's bits in the visual.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  // An empty mask has no lowest set bit, so the loop below would never end.
  if (mask == 0) return 0;
  // Moves the channel down to bit 0, pixel and mask together, so that masks of different widths
  // scale alike.
  while ((mask & 1) == 0) {
    mask >>= 1;
    pixel >>= 1;
  }
  // Scales to 0..255 by the mask's largest value. With the mask 0xf800 the shifted mask is 31, so
  // a channel value of 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
  return static_cast<uint8_t>((pixel & mask) * 255 / mask);
}

// Xlib's own handler ends the process on any error; the test reports it instead.
int lastErrorCode = 0;
// Keeps just the latest code, so a check must set lastErrorCode to 0 first and read it after the
// server has answered. Returning lets Xlib carry on, and the failed call then reports through its
// own result.
int recordError(Display*, XErrorEvent* error) {
  lastErrorCode = error->error_code;
  return 0;
}

// Closed covers both the end of the pipe and a read that failed; the text received before it stays
// in the line.
enum class LineEnd { Line, Closed, TimedOut };

// One line from a pipe, without its newline, waiting at most the limit for all of it: a writer
// that hangs must not hang the reader.
LineEnd readLine(int pipe, std::chrono::milliseconds limit, std::string& line) {
  // The deadline is fixed once, so a writer that sends a byte now and then cannot stretch the
  // wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded up, so that a last fraction of a millisecond still counts as 1 ms of waiting and not
    // as 0, which would read as time up too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineEnd::TimedOut;
    pollfd ready{pipe, POLLIN, 0};
    // poll takes its timeout as an int of milliseconds, so a longer wait is cut to INT_MAX and the
    // loop goes round again.
    const int count = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (count < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (count <= 0) continue;
    char buffer[64];
    const ssize_t got = read(pipe, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return LineEnd::Closed;
    // Appends, so the caller has to pass an empty string. A line may arrive in pieces, hence the
    // search through all of it after each read.
    line.append(buffer, static_cast<size_t>(got));
    const size_t newline = line.find('\n');
    if (newline != std::string::npos) {
      // Drops the newline and whatever came after it in the same read: "12\n" becomes "12".
      line.resize(newline);
      return LineEnd::Line;
    }
  }
}

// One decimal place, for messages: 1500 ms gives "1.5".
std::string seconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(time.count()) / 1000.0);
  return text;
}

}  // namespace

// Returns only once the server has written its display number, so a client may connect straight
// afterwards. Any other outcome throws.
CVirtualDisplay::CVirtualDisplay(int width, int height, std::chrono::milliseconds limit,
                                 const std::string& serverOutputFile,
                                 const std::string& serverProgram)
    : program(serverProgram), outputFile(serverOutputFile) {
  // The server picks a free display number itself and writes it to the pipe once it accepts
  // clients, so parallel runs never collide and nothing has to be polled. It does not reset when
  // its last client leaves: a client that came during the reset (a test's next step, once the
  // step before closed its connection) would be refused now and then.
  int ends[2];
  // Close-on-exec keeps both ends out of other programs this process may start; the server's end
  // is handed to CChildProcess by number.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  try {
    server = std::make_unique<CChildProcess>(
        std::vector<std::string>{program, "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-noreset"},
        "", std::vector<std::string>{}, ends[1], outputFile);
  } catch (...) {
    // Nothing else owns the two descriptors yet, so a failed start has to close them here.
    close(ends[0]);
    close(ends[1]);
    throw;
  }
  // While this process held its own copy of the write end, the pipe would not report its end when
  // the server died, and the read would wait out the whole limit.
  close(ends[1]);
  std::string number;
  const LineEnd end = readLine(ends[0], limit, number);
  close(ends[0]);
  if (end == LineEnd::TimedOut) fail("did not take clients within " + seconds(limit) + " s");
  if (end == LineEnd::Closed) {
    // The pipe can close slightly before the process can be waited for, so it gets a second to
    // end. A status of -1 is taken as still running.
    const int status = server->waitForExit(std::chrono::seconds(1));
    fail(status == -1 ? "closed its end of the pipe without a display number"
                      : "ended (status " + std::to_string(status) + ") before it took clients");
  }
  // Checked before use because the text becomes part of the display name; an empty line is refused
  // too.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    fail("wrote \"" + number + "\" where its display number belongs");
  // The server wrote just the number: "7" makes the display ":7".
  name = ":" + number;
}

// Always throws, so the constructor does not go on after calling it. The server's own output goes
// into the message, as the reason is usually there.
void CVirtualDisplay::fail(const std::string& what) {
  const std::string printed = readOutput(outputFile);
  throw std::runtime_error(
      "the virtual X server (" + program + ") " + what +
      (printed.empty() ? ". It printed nothing" : ". It printed:\n" + outputEnding(printed)));
}

namespace {

// Why a local display may refuse a client, as far as the files show: whether the server's socket
// is where clients look for it.
std::string socketState(const std::string& displayName) {
  // Only a name such as ":7" maps to a local socket file; for other forms nothing is added to the
  // message.
  if (displayName.size() < 2 || displayName[0] != ':') return "";
  // Cuts off a screen suffix: in ":7.0" the dot is at 2, so one character, "7", is taken. Without
  // a dot the length is huge and substr stops at the end of the name.
  const std::string path = "/tmp/.X11-unix/X" + displayName.substr(1, displayName.find('.') - 1);
  return access(path.c_str(), F_OK) == 0 ? " (its socket " + path + " is there)"
                                         : " (its socket " + path + " is missing)";
}

}  // namespace

CXClient::CXClient(const std::string& displayName) {
  display = XOpenDisplay(displayName.c_str());
  if (!display)
    throw std::runtime_error("cannot open X display " + displayName + socketState(displayName));
  // False asks the server to create an atom that does not exist yet, so the ids are valid even
  // before a program has used these names.
  pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
  utf8Atom = XInternAtom(display, "UTF8_STRING", False);
  stateAtom = XInternAtom(display, "WM_STATE", False);
  // The handler belongs to the whole process, not to this connection: errors on other Xlib
  // connections in the process are recorded too, and it stays in place after this client is gone.
  XSetErrorHandler(recordError);
}

CXClient::~CXClient() {
  if (display) XCloseDisplay(display);
}

// Prefers the UTF-8 title and falls back to the older WM_NAME. A window with neither, or one
// already gone, gives an empty string.
std::string CXClient::titleOf(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  std::string title;
  // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(display, window, nameAtom, 0, 1024, False, utf8Atom, &type, &format,
                         &items, &after, &value) == Success &&
      value && format == 8)
    title.assign(reinterpret_cast<const char*>(value), items);
  if (value) XFree(value);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The process id the window's program has put on it, or 0 if there is none. Xlib hands out items
// of format 32 as longs, also where a long has 64 bits, hence the cast to unsigned long and not to
// a 32-bit type.
pid_t CXClient::pidOf(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &value) == Success &&
      value && items == 1 && format == 32)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value));
  if (value) XFree(value);
  return pid;
}

// The first item of WM_STATE, which a window manager sets on the windows it manages. A window
// without the property counts as withdrawn.
int CXClient::windowState(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  int state = WithdrawnState;
  if (XGetWindowProperty(display, window, stateAtom, 0, 2, False, stateAtom, &type, &format, &items,
                         &after, &value) == Success &&
      value && items >= 1 && format == 32)
    state = static_cast<int>(*reinterpret_cast<unsigned long*>(value));
  if (value) XFree(value);
  return state;
}

bool CXClient::hasState(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  // Asks for zero items of any type: nothing is copied, yet the type comes back non-zero if the
  // property exists.
  const bool has = XGetWindowProperty(display, window, stateAtom, 0, 0, False, AnyPropertyType,
                                      &type, &format, &items, &after, &value) == Success &&
                   type != 0;
  if (value) XFree(value);
  return has;
}

// Finds the program's window inside a window manager's frame by looking, depth first, for the one
// with WM_STATE. The frame itself is tried first, then up to depth levels below it; 0 means none
// was found.
Window CXClient::clientIn(Window frame, int depth) {
  if (hasState(frame)) return frame;
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, frame, &root, &parent, &children, &count))
    for (unsigned int i = 0; i < count && !found; ++i) found = clientIn(children[i], depth - 1);
  if (children) XFree(children);
  return found;
}

// The root's property names a window of the manager, whose process id is then read. Gives 0 if
// either is lacking; it does not check that the manager still runs, so callers ask
// windowManagerRuns first.
pid_t CXClient::managerPid() {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  Window named = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &items, &after, &value) == Success &&
      value && items == 1 && format == 32)
    named = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
  if (value) XFree(value);
  return named ? pidOf(named) : 0;
}

bool CXClient::windowManagerRuns() {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto checkOf = [&](Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &value) == Success &&
        value && items == 1 && format == 32)
      named = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
    if (value) XFree(value);
    return named;
  };
  // A running manager's window carries the same property naming itself. The root's property can
  // outlive the manager, but then the window it names is gone, the second lookup gives 0 and the
  // comparison fails.
  const Window named = checkOf(DefaultRootWindow(display));
  return named != 0 && checkOf(named) == named;
}

// Lists the viewable top-level windows in the server's stacking order, lowest first. Position and
// size are given twice: for the program's own window and for the outer frame round it, which are
// the same window when no manager runs.
std::vector<CShownWindow> CXClient::shownWindows() {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<CShownWindow> shown;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return shown;
  // Asked once for the whole list, since it decides how each top-level window is read: as a frame
  // to search or as the program's window itself.
  const bool managed = windowManagerRuns();
  const pid_t manager = managed ? managerPid() : 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes frame;
    // A window may be gone between the query and this call. Without a window manager a window
    // that skips it is a menu or a tooltip; with one it may be its frame (icewm's are).
    if (!XGetWindowAttributes(display, children[i], &frame) || frame.map_state != IsViewable ||
        (frame.override_redirect && !managed))
      continue;
    // A window manager's own windows manage nothing, or the manager made them (a task bar).
    const Window client = managed ? clientIn(children[i], 3) : children[i];
    XWindowAttributes attributes;
    // No client means a window nobody manages; a failed query means it went away meanwhile. Both
    // are left out.
    if (!client || !XGetWindowAttributes(display, client, &attributes)) continue;
    if (manager != 0 && pidOf(client) == manager) continue;
    int x = 0, y = 0;
    Window child = 0;
    // The client's x and y are relative to its parent, which may be a frame, so its corner is
    // translated to screen coordinates.
    XTranslateCoordinates(display, client, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    // X leaves the border out of width and height, and it lies on both sides: a width of 200 with
    // a border of 1 takes up 202.
    const int border = frame.border_width;
    shown.push_back({client, titleOf(client), pidOf(client), x, y, attributes.width,
                     attributes.height, frame.x, frame.y, frame.width + 2 * border,
                     frame.height + 2 * border});
  }
  if (children) XFree(children);
  return shown;
}

// Makes a mode of that size and offers it on the first output. The screen keeps its present size;
// a program can then choose the new mode.
void CXClient::addScreenMode(int width, int height) {
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase))
    throw std::runtime_error("the virtual X server has no screen modes to add to (RandR)");
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (!resources || resources->noutput < 1) {
    if (resources) XRRFreeScreenResources(resources);
    throw std::runtime_error("the virtual X server's screen has no output");
  }
  std::string name = std::to_string(width) + "x" + std::to_string(height);
  XRRModeInfo mode{};
  mode.width = static_cast<unsigned>(width);
  mode.height = static_cast<unsigned>(height);
  // Timings of a 60 Hz mode: the server keeps them, nothing is driven by them.
  mode.hTotal = mode.width + 160;
  mode.vTotal = mode.height + 30;
  // The refresh rate is the dot clock divided by both totals. For 800 x 600 the totals are 960 and
  // 630, so 960 * 630 * 60 = 36288000 gives 60 Hz. The cast comes first so that the product is
  // formed in unsigned long.
  mode.dotClock = static_cast<unsigned long>(mode.hTotal) * mode.vTotal * 60;
  // Points into the local string, which must stay unchanged until the mode has been created.
  mode.name = name.data();
  mode.nameLength = static_cast<unsigned>(name.size());
  lastErrorCode = 0;
  const RRMode id = XRRCreateMode(display, root, &mode);
  XRRAddOutputMode(display, resources->outputs[0], id);
  // Adding the mode has no reply, so a refusal would still be on its way; the sync brings it in
  // before lastErrorCode is read.
  XSync(display, False);
  XRRFreeScreenResources(resources);
  if (lastErrorCode != 0)
    throw std::runtime_error("the virtual X server refused the mode " + name + " (error " +
                             std::to_string(lastErrorCode) + ")");
}

// One line for failure messages, with windows parted by semicolons, such as "Demo" 160 x 80 at
// (20, 20) of process 42.
std::string describe(const std::vector<CShownWindow>& windows) {
  if (windows.empty()) return "no window";
  std::string text;
  for (const CShownWindow& w : windows) {
    if (!text.empty()) text += "; ";
    text += "\"" + w.title + "\" " + std::to_string(w.width) + " x " + std::to_string(w.height) +
            " at (" + std::to_string(w.x) + ", " + std::to_string(w.y) + ")";
    text += w.pid ? " of process " + std::to_string(w.pid) : " of no named process";
  }
  return text;
}

// Reads the window at the size the server has for it now, which may be newer than what its program
// knows. Throws if the window is gone or cannot be read.
CPicture CXClient::capture(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    throw std::runtime_error("the window is gone");
  // XGetImage waits for its reply, so an error is recorded by the time it returns and no sync is
  // needed, but an older code must not show up in the message.
  lastErrorCode = 0;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image)
    throw std::runtime_error("the X server gave no picture of the window (error " +
                             std::to_string(lastErrorCode) +
                             "; the window must lie wholly on the screen)");
  CPicture picture(attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      // The image's own masks say where each colour lies, so the picture does not depend on the
      // server's pixel layout.
      const unsigned long pixel = XGetPixel(image, x, y);
      picture.set(x, y,
                  {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                   channel(pixel, image->blue_mask)});
    }
  XDestroyImage(image);
  return picture;
}

// Takes a point inside the window and moves the real pointer there, so a window lying on top would
// get the events. The pause gives the program time to take the motion before the next step.
void CXClient::moveTo(Window window, int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XFlush(display);
  pause(std::chrono::milliseconds(100));
}

// The button stays down for 100 ms, so that a program that looks at its state only now and then
// can see it pressed.
void CXClient::click(Window window, int x, int y) {
  moveTo(window, x, y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pause(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pause(std::chrono::milliseconds(200));
}

void CXClient::wheel(Window window, int x, int y, int notches) {
  moveTo(window, x, y);
  // X gives the wheel as buttons 4 (away) and 5 (towards).
  const unsigned button = notches > 0 ? 4 : 5;
  // One press and release for each notch: -3 sends button 5 three times, and 0 just moves the
  // pointer.
  for (int n = 0; n < std::abs(notches); ++n) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    pause(std::chrono::milliseconds(100));
  }
}

// Like moveTo, but the point is already in screen coordinates, so no window is needed.
void CXClient::moveToScreen(int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  pause(std::chrono::milliseconds(100));
}

// Mapping a minimised window asks its window manager to give it back (ICCCM 4.1.4).
void CXClient::restore(Window window) {
  XMapRaised(display, window);
  // Waits until the server has taken the request, not until a window manager has acted on it.
  XSync(display, False);
}

void CXClient::resize(Window window, int width, int height) {
  // Without a window manager the new size holds once the sync returns. With one, the request may
  // be passed to the manager, which decides when and whether to follow it.
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display, False);
}

namespace {

// The pixel of that colour in a visual with those channels.
unsigned long pixelOf(CColour colour, const Visual& visual) {
  auto place = [](uint8_t value, unsigned long mask) {
    // As in channel, an empty mask would leave the search for its lowest bit without an end.
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // The reverse of channel, rounding down: with the mask 0xf800 the shift is 11 and the maximum
    // 31, so 255 gives 31 and the pixel bits 0xf800, while 128 gives 15 and 0x7800.
    return ((value * (mask >> shift) / 255) << shift) & mask;
  };
  return place(colour.r, visual.red_mask) | place(colour.g, visual.green_mask) |
         place(colour.b, visual.blue_mask);
}

}  // namespace

// Paints over what the window shows without its program taking part, so a later capture tells
// whether the program has drawn again.
void CXClient::fill(Window window, CColour colour) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    throw std::runtime_error("the window is gone");
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, pixelOf(colour, *attributes.visual));
  XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                 static_cast<unsigned>(attributes.height));
  XFreeGC(display, gc);
  // The window's contents are lost as when another window covered it: the server tells its
  // program so, and a program at rest (a paused demo) draws again only then.
  XEvent exposed{};
  exposed.xexpose.type = Expose;
  exposed.xexpose.display = display;
  exposed.xexpose.window = window;
  exposed.xexpose.width = attributes.width;
  exposed.xexpose.height = attributes.height;
  // Goes to the clients that asked for exposure events on this window. The zeroed x, y and count
  // make it one event for the whole window with no more to follow.
  XSendEvent(display, window, False, ExposureMask, &exposed);
  XSync(display, False);
}

void CXClient::focus(Window window) {
  // The server refuses focus for a window that is not viewable; the error is then recorded and not
  // thrown.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XFlush(display);
}

void CXClient::focusAway() {
  // Giving the focus to the root takes it from the program's window. The pause lets the program
  // notice before the test goes on.
  XSetInputFocus(display, DefaultRootWindow(display), RevertToParent, CurrentTime);
  XSync(display, False);
  pause(std::chrono::milliseconds(200));
}

void CXClient::keyDown(unsigned long keySym) {
  // The event carries a physical key, so the symbol is looked up in the server's keyboard map, and
  // it reaches whichever window has the focus. The key stays down until keyUp is called with the
  // same symbol.
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keySym), True, CurrentTime);
  XFlush(display);
}

void CXClient::keyUp(unsigned long keySym) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keySym), False, CurrentTime);
  XFlush(display);
  pause(std::chrono::milliseconds(200));
}

void CXClient::pressKey(unsigned long keySym, std::chrono::milliseconds hold) {
  keyDown(keySym);
  pause(hold);
  keyUp(keySym);
}

// The modifier goes down first and comes up last, so it is held for the key's whole press. With
// the pauses in keyUp this takes about 650 ms.
void CXClient::pressWith(unsigned long modifier, unsigned long keySym) {
  keyDown(modifier);
  pause(std::chrono::milliseconds(100));
  pressKey(keySym, std::chrono::milliseconds(150));
  keyUp(modifier);
}

CWindowManager::CWindowManager(const std::string& displayName, std::chrono::milliseconds limit,
                               const std::string& outputFile, const std::string& program) {
  manager = std::make_unique<CChildProcess>(std::vector<std::string>{program}, "",
                                            std::vector<std::string>{"DISPLAY=" + displayName}, -1,
                                            outputFile);
  // A connection of its own, closed when the constructor ends. The display must already take
  // clients, or this throws.
  CXClient x(displayName);
  const auto end = std::chrono::steady_clock::now() + limit;
  // A started process does not yet manage anything, so the wait is for the property that shows it
  // has taken over.
  while (!x.windowManagerRuns()) {
    // Looked at on each round so that a manager that died is reported at once, with its status,
    // and not after the full limit.
    const bool ended = manager->hasExited();
    if (ended || std::chrono::steady_clock::now() >= end) {
      const std::string printed = readOutput(outputFile);
      throw std::runtime_error(
          "the window manager (" + program + ") " +
          (ended ? "ended (status " + std::to_string(manager->waitForExit({})) + ")"
                 : "did not take over the screen within " + seconds(limit) + " s") +
          (printed.empty() ? ". It printed nothing" : ". It printed:\n" + outputEnding(printed)) +
          ". scripts/setup installs it");
    }
    pause(std::chrono::milliseconds(50));
  }
}

namespace {

const char* const ManagerVariable = "QARVEL_WINDOW_TEST_MANAGER";

// Unset and empty both mean that no manager is wanted. An unknown name throws, so a misspelt one
// cannot pass as a run without a manager.
std::string askedManager() {
  const char* name = std::getenv(ManagerVariable);
  if (!name || !*name) return "";
  if (std::string(name) != "openbox" && std::string(name) != "icewm")
    throw std::runtime_error(std::string(ManagerVariable) + " names \"" + name +
                             "\": the window tests know only openbox and icewm");
  return name;
}

}  // namespace

bool windowManagerAsked() { return !askedManager().empty(); }

// Gives null when no manager is asked for. Otherwise the manager already runs the screen on
// return, and the caller must keep the object for as long as it needs it.
std::unique_ptr<CWindowManager> startAskedWindowManager(const std::string& displayName,
                                                        std::chrono::milliseconds limit,
                                                        const std::string& outputFile) {
  const std::string asked = askedManager();
  if (asked.empty()) return nullptr;
  return std::make_unique<CWindowManager>(displayName, limit, outputFile, asked);
}

}  // namespace DemoWindowTest
