#pragma once
// The window test's own stand-in for a web browser: the test program started as an opener's
// browser opens one window on the display and keeps it until it is ended, the server goes, or
// two minutes pass.
#include <string>

namespace DemoWindowTest {

// The argument that starts the test program as the browser, the address after it.
constexpr const char* PretendBrowserArgument = "--pretend-to-be-a-web-browser";
constexpr const char* PretendBrowserTitle = "A web browser";

int pretendToBeAWebBrowser(const std::string& address);

// A shell script to put on a program's PATH as "xdg-open": it finds no browser (as xdg-utils'
// xdg-open says it, with status 3) until a file "opener_mode" beside it says "open"; then it
// runs the test program as the browser, in its place, as xdg-open runs a browser.
std::string fakeOpenerScript(const std::string& testProgram);

}  // namespace DemoWindowTest
