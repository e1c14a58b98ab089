#pragma once
// The pictures of the main window's tool bar and the application icon, drawn with QPainter
// so that no image files have to be shipped.
#include <QIcon>
#include <QImage>

namespace platform {

// Tool bar image list, indices 0..5:
//   0 connect (shown while closed: plug and socket apart)   4 disconnect (shown while open: plug joined)
//   1 custom send, button up                                 5 custom send, button down
//   2 communication log                                      3 settings
// Any other index gives a null icon.
enum ToolImageIndex : int {
    kImageConnect = 0,
    kImageCustomSendUp = 1,
    kImageLog = 2,
    kImageSettings = 3,
    kImageDisconnect = 4,
    kImageCustomSendDown = 5
};
QIcon ToolImage(int index);

// The response rules button's picture, drawn as the list's are; it stays out of the list,
// whose six indices other code counts on.
QIcon RulesImage();
// The connect button's picture while a connect is under way (the plug nearing the socket).
QIcon ConnectingImage();

// The product's picture (window icon, about box, desktop icon).
QIcon AppIcon();

// The same pictures as plain images of size x size pixels; usable without a QGuiApplication,
// which lets the build render the desktop icon PNGs. A null image for an unknown index.
QImage RenderToolImage(int index, int size);
QImage RenderRulesImage(int size);
QImage RenderConnectingImage(int size);
QImage RenderAppIcon(int size);

} // namespace platform

using platform::AppIcon;
using platform::ToolImage;
using platform::ToolImageIndex;
