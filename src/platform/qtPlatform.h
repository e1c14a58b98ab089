#pragma once
// The Qt side of the platform stand-ins: the real message box, fonts and the shell.
#include <QFont>
#include <QString>
#include <QUrl>
#include <functional>

namespace platform {

// Installs the QMessageBox presenter for ShowMessageBox.
void InstallQtBoxPresenter();

// "ＭＳ ゴシック" of the given pixel height: IPAGothic where installed, else the system's
// monospace font. Keep the size even so half- and full-width glyphs stay at 1:2.
QFont JapaneseFixedFont(int pixelSize);

// "Tahoma" of the given point size: the default sans-serif UI font.
QFont UiFont(double pointSize = 8);

// Opens a file path or address with the desktop's associated program (ShellExecute).
void OpenWithShell(const QUrl& url);

// Tests replace the shell; an empty function restores QDesktopServices.
void SetShellOpener(std::function<void(const QUrl&)> opener);

} // namespace platform
