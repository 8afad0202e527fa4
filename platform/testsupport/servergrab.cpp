// Xlib stays inside this file: its macros would clash with Qt's and GoogleTest's names.
#include "servergrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace platform::test {

// Looks at windows from outside the program, through a fresh Xlib connection that each lookup or
// grab opens and closes itself. A name prefix leads to a window id, the id to an image of that
// screen area, and the image to its share of black pixels. The two server calls share no state;
// the id links them, since it means the same on every connection to that server.
QImage grabFromServer(unsigned long window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QImage out;
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    const Window root = DefaultRootWindow(display);
    if (XGetWindowAttributes(display, Window(window), &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, Window(window), root, 0, 0, &x, &y, &child)) {
        // Read from the root, not the window, so anything lying over the window is in the picture
        // too.
        if (XImage *image = XGetImage(display, root, x, y, unsigned(attributes.width), unsigned(attributes.height),
                                      AllPlanes, ZPixmap)) {
            out = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
            for (int j = 0; j < attributes.height; ++j)
                for (int i = 0; i < attributes.width; ++i)
                    out.setPixel(i, j, uint(XGetPixel(image, i, j)) | 0xFF000000u);
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

double blackShare(const QImage &shown)
{
    // Also avoids dividing by zero; a failed grab therefore scores like an image without black,
    // and only isNull() tells them apart.
    if (shown.isNull())
        return 0;
    long long n = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            n += (shown.pixel(x, y) & 0xFFFFFF) == 0;
    // Widened before multiplying, so a large area cannot overflow int; 20 black pixels in 10 x 8
    // give 0.25.
    return double(n) / (static_cast<long long>(shown.width()) * shown.height());
}

namespace {
// Depth-first search that descends only into children without a name: a named child that fails the
// prefix or is not viewable ends its branch.
Window viewableNamed(Display *display, Window parent, const char *prefix)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strncmp(name, prefix, std::strlen(prefix)) == 0 &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        } else {
            found = viewableNamed(display, children[i], prefix);  // inside a window manager's frame
        }
    }
    if (children)
        XFree(children);
    return found;
}
}  // namespace

unsigned long viewableWindowNamed(const char *prefix)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Window found = viewableNamed(display, DefaultRootWindow(display), prefix);
    XCloseDisplay(display);
    return found;
}

}  // namespace platform::test
