// Xlib stays inside this file: its macros would clash with Qt's and GoogleTest's names.
#include "servergrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::test {

// Copies what the X server shows at a window's place into an image, over a display connection of
// its own that is closed before returning. The image is null when the display cannot be opened,
// the window is not viewable or the grab fails.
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
        // The pixels are read from the root window, so anything covering the window is in the
        // picture too.
        if (XImage *image = XGetImage(display, root, x, y, unsigned(attributes.width), unsigned(attributes.height),
                                      AllPlanes, ZPixmap)) {
            out = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
            // Format_RGB32 expects 0xFF in its top byte, hence the OR.
            for (int j = 0; j < attributes.height; ++j)
                for (int i = 0; i < attributes.width; ++i)
                    out.setPixel(i, j, uint(XGetPixel(image, i, j)) | 0xFF000000u);
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace platform::test
