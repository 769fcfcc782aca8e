// x11_window: finds, photographs and closes top-level windows of the X
// display in $DISPLAY, for the tests that run the real program under a
// virtual X server.
//
//   x11_window wait exact|prefix|dialog|normal <title> <seconds>
//       Waits until a mapped top-level window has the title (or a title
//       starting with it) and prints its id and its title on one line;
//       "dialog" and "normal" take the exact title of a window of that type
//       (a message box, a main window). Exit status 1 when none came within
//       the seconds.
//   x11_window count exact|prefix|dialog|normal <title>
//       Prints how many mapped top-level windows have the title.
//   x11_window shot <id> <file.png or -> <seconds>
//       Raises the window and, once it shows more than two colours (a window
//       not yet painted is one or two plain areas), writes its content to the
//       PNG file ("-": none). Exit status 1 when it stayed blank.
//   x11_window watch <title prefix> <seconds>
//       For timing a start: prints "ready" once it watches the display, then
//       "window <ns>" when a window with the title appears and "paint <ns>"
//       when it first shows more than plain areas, <ns> the system clock
//       (CLOCK_REALTIME) in nanoseconds, then the window's id.
//   x11_window close <id>
//       Asks the window to close, as a window manager's close button does.
// Qt's headers go first: Xlib defines names (Status, CursorShape) as macros.
#include <QImage>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <sys/select.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// A window the user sees as a window: mapped, and with a class, which the
// toolkits' hidden helper windows (client leaders, selection owners) lack.
bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

// The window's type as the toolkit set it: "_NET_WM_WINDOW_TYPE_DIALOG", "..._NORMAL"; empty when unset.
std::string WindowType(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (count > 0 && format == 32) {
            char* text = XGetAtomName(display, reinterpret_cast<Atom*>(data)[0]);
            if (text != nullptr) {
                name = text;
                XFree(text);
            }
        }
        XFree(data);
    }
    return name;
}

bool Matches(Display* display, Window window, const std::string& mode, const std::string& wanted) {
    const std::string title = Title(display, window);
    if (mode == "prefix") return title.compare(0, wanted.size(), wanted) == 0;
    if (title != wanted) return false;
    if (mode == "dialog") return WindowType(display, window) == "_NET_WM_WINDOW_TYPE_DIALOG";
    if (mode == "normal") return WindowType(display, window) == "_NET_WM_WINDOW_TYPE_NORMAL";
    return true;
}

std::vector<Window> Matching(Display* display, const std::string& mode, const std::string& wanted) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        if (Viewable(display, children[i]) && Matches(display, children[i], mode, wanted)) {
            found.push_back(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Waits for the next event of the display, at most until `deadline`; false when the time ran out.
bool NextEvent(Display* display, Clock::time_point deadline) {
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int fd = ConnectionNumber(display);
        fd_set read;
        FD_ZERO(&read);
        FD_SET(fd, &read);
        timeval wait{static_cast<time_t>(left.count() / 1000000),
                     static_cast<suseconds_t>(left.count() % 1000000)};
        select(fd + 1, &read, nullptr, nullptr, &wait);
    }
    XEvent event;
    XNextEvent(display, &event);
    // A new top-level window: its title may come after it appears.
    if (event.type == CreateNotify) XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
    return true;
}

int Wait(Display* display, const std::string& mode, const std::string& wanted, double seconds) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Events first, then the look, so that no window slips in between.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    for (;;) {
        const std::vector<Window> found = Matching(display, mode, wanted);
        if (!found.empty()) {
            std::printf("%lu %s\n", found.front(), Title(display, found.front()).c_str());
            return 0;
        }
        if (!NextEvent(display, deadline)) {
            std::fprintf(stderr, "x11_window: no window titled '%s' within %g s\n", wanted.c_str(), seconds);
            return 1;
        }
    }
}

int Shot(Display* display, Window window, const char* file, double seconds) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // On top, so that the image is the window's own and not what covers it.
    XRaiseWindow(display, window);
    XSync(display, False);
    for (;;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return 1;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return 1;
        // More than two colours: the window shows more than plain areas.
        std::set<unsigned long> seen;
        for (int y = 0; y < attributes.height && seen.size() <= 2; ++y) {
            for (int x = 0; x < attributes.width && seen.size() <= 2; ++x)
                seen.insert(XGetPixel(image, x, y));
        }
        if (seen.size() > 2) {
            QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    picture.setPixel(x, y,
                                     static_cast<QRgb>(0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu)));
                }
            }
            XDestroyImage(image);
            if (std::strcmp(file, "-") != 0 && !picture.save(QString::fromLocal8Bit(file), "PNG")) return 1;
            return 0;
        }
        XDestroyImage(image);
        // Not painted yet: look again after the next event or 10 ms.
        XSelectInput(display, window, ExposureMask | StructureNotifyMask | PropertyChangeMask);
        const Clock::time_point next = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        NextEvent(display, next);
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "x11_window: the window stayed blank\n");
            return 1;
        }
    }
}

long long RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Watch(Display* display, const std::string& wanted, double seconds) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<Window> found;
    while ((found = Matching(display, "prefix", wanted)).empty()) {
        if (!NextEvent(display, deadline)) return 1;
    }
    std::printf("window %lld\n", RealtimeNs());
    const int status = Shot(display, found.front(), "-", seconds);
    if (status != 0) return status;
    std::printf("paint %lld\n%lu\n", RealtimeNs(), found.front());
    return 0;
}

int Close(Display* display, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: x11_window wait exact|prefix|dialog|normal <title> <seconds> | count "
                 "exact|prefix|dialog|normal "
                 "<title> | "
                 "shot <id> <file.png> <seconds> | watch <title> <seconds> | close <id>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_window: cannot open the display\n");
        return 2;
    }
    const std::string command = argv[1];
    int status = 2;
    if (command == "wait" && argc == 5) {
        status = Wait(display, argv[2], argv[3], std::atof(argv[4]));
    } else if (command == "count" && argc == 4) {
        std::printf("%zu\n", Matching(display, argv[2], argv[3]).size());
        status = 0;
    } else if (command == "shot" && argc == 5) {
        status = Shot(display, std::strtoul(argv[2], nullptr, 10), argv[3], std::atof(argv[4]));
    } else if (command == "watch" && argc == 4) {
        status = Watch(display, argv[2], std::atof(argv[3]));
    } else if (command == "close" && argc == 3) {
        status = Close(display, std::strtoul(argv[2], nullptr, 10));
    } else {
        status = Usage();
    }
    XCloseDisplay(display);
    return status;
}
