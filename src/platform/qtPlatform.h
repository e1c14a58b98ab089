#pragma once
// The Qt side of the platform stand-ins: the real message box, fonts and the shell.
#include <QFont>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace platform {

// Installs the QMessageBox presenter for ShowMessageBox.
void InstallQtBoxPresenter();

// The window a box is centred on: its owner, or else the application's active window (the
// socket layer raises its boxes without one), or else the first visible main window.
QWidget* BoxParent(void* owner);

// "ＭＳ ゴシック" of the given pixel height: IPAGothic where installed, else the system's
// monospace font. Keep the size even so half- and full-width glyphs stay at 1:2.
QFont JapaneseFixedFont(int pixelSize);

// "Tahoma" of the given point size: the default sans-serif UI font.
QFont UiFont(double pointSize = 8);

// Opens a file path or address with the desktop's associated program (ShellExecute); false
// when no program could be started (a machine without a desktop opener).
bool OpenWithShell(const QUrl& url);

// Tests replace the shell; an empty function restores QDesktopServices.
void SetShellOpener(std::function<bool(const QUrl&)> opener);

// Qt's own dialogs and menus in Japanese, whatever the environment's locale: their texts
// (qtbase translations and the few they lack) and their dates, sizes and numbers.
void InstallJapaneseLocale();

// Qt's system locale (the file dialog's dates) follows the environment as read when the
// application object is built: make it Japanese for that moment only. Call before and after
// building the QApplication; child processes get the environment unchanged.
void PrepareJapaneseSystemLocale();
void RestoreLocaleEnvironment();

} // namespace platform
