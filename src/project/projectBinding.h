#pragma once
// Saving and loading the working set-up through the windows that hold it: the main window's
// port box, the send and receive windows, the custom send window and its data.
#include "customsend/triggerPages.h"
#include "data/byteBuffer.h"
#include "project/projectData.h"

#include <QString>
#include <cstddef>
#include <functional>

struct CustomSendData;
class AddressBox;
class QAction;
class QWidget;
class TCustomSendForm;
class TReceiveForm;
class TSendForm;


// The windows a project is taken from and shown in; all must be set.
struct ProjectWindows {
    QWidget* owner = nullptr;      // of the failure boxes
    AddressBox* portBox = nullptr; // the main window's port box
    TReceiveForm* receive = nullptr;
    TSendForm* send = nullptr;
    ByteBuffer* sendBuffer = nullptr; // the block the send editor's text is parsed into
    TCustomSendForm* customSend = nullptr;
    CustomSendData* customData = nullptr; // its block and pages
    QAction* unattended = nullptr; // optional: the check item of the unattended mode
    // Optional: the response rules' owner, read when saving and told what a load brings.
    std::function<rules::RuleSet()> takeRules = {};
    std::function<void(const rules::RuleSet&)> showRules = {};
    // Optional: the device script's owner, likewise.
    std::function<std::string()> takeScript = {};
    std::function<void(const std::string&)> showScript = {};
    // Optional: where the capture's limit (MiB) is taken from and set.
    std::function<int()> takeCaptureLimit = {};
    std::function<void(int)> showCaptureLimit = {};
    // Optional: the channel buffers' bound (MiB), and the check item that shows boxes while a
    // device simulation answers.
    std::function<int()> takeBufferLimit = {};
    std::function<void(int)> showBufferLimit = {};
    QAction* deviceBoxes = nullptr;
    // Optional: where the port is taken from and shown (every entry of the file, then its
    // value), instead of the port box itself.
    std::function<QString()> takePort = {};
    std::function<void(const QStringList&, const QString&)> showPort = {};
    // Optional: the peer's code page, where it lives and is shown.
    std::function<platform::TextCode()> takeTextCode = {};
    std::function<void(platform::TextCode)> showTextCode = {};
    // Optional: where the connection set-up is taken from and shown.
    std::function<ProjectConnection()> takeConnection = {};
    std::function<void(const ProjectConnection&)> showConnection = {};
    // Optional: TLS's settings, where they live (the session), and their display.
    std::function<ProjectTls()> tls = {};
    std::function<void(const ProjectTls&)> setTls = {};
};

// The set-up as the windows hold it now, the blocks and pages as last stored: no editor is
// parsed here.
ProjectData TakeProject(const ProjectWindows& w);
// Puts a loaded set-up into the windows and the custom send data and shows it: the port box
// gains every port entry, the send and custom send editors show their blocks, the trigger
// tabs are rebuilt for the pages and the first page is shown.
void ShowProject(const ProjectWindows& w, const ProjectData& data);

// Parses the send and custom send editors into their blocks, stores the shown trigger page,
// then writes the file. False after the box "プロジェクト保存エラー" when the file cannot be
// written; an earlier file at path is then left as it was.
bool SaveProject(const ProjectWindows& w, const QString& path);
// True when the whole file was read. False without a box when it cannot be read, after the
// box "Error" when it is no project or has too many pages (nothing changes in these cases),
// and when a line stopped the reading; what the lines before it set is then shown as after a
// whole read.
bool LoadProject(const ProjectWindows& w, const QString& path);
