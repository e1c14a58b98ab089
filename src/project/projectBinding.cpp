#include "project/projectBinding.h"

#include "customsend/customSendWindow.h"
#include "data/codec.h"
#include "data/windows/editorOptionsBinding.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"
#include "project/projectCustomSend.h"
#include "project/projectFile.h"
#include "widgets/addressBox.h"

#include <QAction>

namespace {

using Items = const char* const (&)[3];

// A mode outside kViewHex..kViewAscii gives the first text, so the index stays inside the three
// items.
QString ItemText(Items items, int mode) {
    return QString::fromUtf8(items[mode >= kViewHex && mode <= kViewAscii ? mode : kViewHex]);
}

// A load leaves one of the three item texts; anything else counts as the first.
int ModeOf(Items items, const QString& text) {
    for (int mode = kViewHex; mode <= kViewAscii; ++mode)
        if (text == QString::fromUtf8(items[mode]))
            return mode;
    return kViewHex;
}

// The optional members, the unattended item and the callbacks, are not checked here; each use
// tests them for itself.
void CheckWindows(const ProjectWindows& w) {
    QR_ASSERT(w.portBox && w.receive && w.send && w.sendBuffer && w.customSend && w.customData);
    (void)w;
}

void ShowLoadError(const ProjectWindows& w, const QString& text) {
    platform::ShowMessageBox(w.owner, "Error", text.toStdString(), platform::BoxIcon::None);
}

} // namespace

ProjectData TakeProject(const ProjectWindows& w) {
    CheckWindows(w);
    ProjectData d;
    d.port = w.takePort ? w.takePort() : w.portBox->currentText();
    d.receiveViewMode = ItemText(kViewModeItems, w.receive->ViewMode());
    d.sendViewMode = ItemText(kViewModeItems, w.send->ViewMode());
    const TCustomSendForm& custom = *w.customSend;
    d.customDataViewMode = ItemText(kViewModeItems, custom.DataMemoMode());
    d.customTriggerTrigViewMode = ItemText(kViewModeItemsHalfWidth, custom.TriggerViewMode());
    d.customTriggerSrndViewMode = ItemText(kViewModeItemsHalfWidth, custom.AnswerViewMode());
    d.custom = custom.Settings();
    d.editors = EditorOptionsOf(*w.receive, *w.send);
    d.unattended = w.unattended && w.unattended->isChecked();
    if (w.takeRules)
        d.rules = w.takeRules();
    if (w.takeScript)
        d.script = w.takeScript();
    if (w.takeCaptureLimit)
        d.captureLimitMiB = w.takeCaptureLimit();
    if (w.takeBufferLimit)
        d.bufferLimitMiB = w.takeBufferLimit();
    d.deviceBoxes = w.deviceBoxes && w.deviceBoxes->isChecked();
    if (w.takeConnection)
        d.connection = w.takeConnection();
    if (w.takeTextCode)
        d.textCode = w.takeTextCode();
    if (w.tls)
        d.tls = w.tls();
    d.sendBuffer = *w.sendBuffer;
    d.customData = w.customData->data;
    d.triggerPages = w.customData->pages;
    return d;
}

void ShowProject(const ProjectWindows& w, const ProjectData& d) {
    CheckWindows(w);
    // Every port line of the file adds its own entry, repeats included.
    if (w.showPort) {
        w.showPort(d.portEntries, d.port);
    } else {
        w.portBox->AppendKeepingText(d.portEntries);
        w.portBox->setEditText(d.port);
    }

    w.receive->SetViewMode(ModeOf(kViewModeItems, d.receiveViewMode));
    *w.sendBuffer = d.sendBuffer;
    w.send->ShowSendBufferIn(ModeOf(kViewModeItems, d.sendViewMode));
    ApplyEditorOptions(*w.receive, *w.send, d.editors);
    if (w.unattended)
        w.unattended->setChecked(d.unattended);
    if (w.showTextCode) // before the rules, which are compiled in it
        w.showTextCode(d.textCode);
    if (w.showRules)
        w.showRules(d.rules);
    if (w.showScript)
        w.showScript(d.script);
    if (w.showCaptureLimit)
        w.showCaptureLimit(d.captureLimitMiB);
    if (w.showBufferLimit)
        w.showBufferLimit(d.bufferLimitMiB);
    if (w.deviceBoxes)
        w.deviceBoxes->setChecked(d.deviceBoxes);
    if (w.showConnection)
        w.showConnection(d.connection);
    if (w.setTls)
        w.setTls(d.tls);

    CustomSendSettings s = w.customSend->Settings(); // the shown page stays
    ApplyProjectCustomSend(d, s, *w.customData);
    w.customSend->ApplySettings(s, ModeOf(kViewModeItems, d.customDataViewMode),
                                ModeOf(kViewModeItemsHalfWidth, d.customTriggerTrigViewMode),
                                ModeOf(kViewModeItemsHalfWidth, d.customTriggerSrndViewMode));
}

bool SaveProject(const ProjectWindows& w, const QString& path) {
    CheckWindows(w);
    // TakeProject copies the blocks and pages as last stored, so these three steps must come
    // before it for text typed since then to reach the file.
    ParseEditor(w.send->ViewMode(), w.send->Editor(), *w.sendBuffer);
    w.customSend->StoreDataEditor();
    w.customSend->StoreShownTriggerPage();
    if (SaveProjectFile(path, TakeProject(w)))
        return true;
    platform::ShowMessageBox(w.owner, "プロジェクト保存エラー",
                             QStringLiteral("ファイル'%1'の保存に失敗しました").arg(path).toStdString(),
                             platform::BoxIcon::Error);
    return false;
}

bool LoadProject(const ProjectWindows& w, const QString& path) {
    // The present set-up is the starting point: a plain key line the file lacks, such as :PORT,
    // keeps the value the window has. Working on this copy also leaves the windows alone when the
    // load is refused.
    ProjectData data = TakeProject(w);
    const ProjectLoad result = LoadProjectFile(path, data);
    if (result == ProjectLoad::CannotRead)
        return false;
    if (result == ProjectLoad::NotProject) {
        ShowLoadError(w, QStringLiteral("正しいQuarlenのプロジェクトファイルではありません"));
        return false;
    }
    if (result == ProjectLoad::TooLarge) {
        ShowLoadError(w, TooLargeProjectText());
        return false;
    }
    // Past the reader's own limit triggerPages holds just one blank page, so its size would pass;
    // pagesAboveLimit carries the count the file asked for. Otherwise the size decides: 1001 pages
    // are refused.
    if (data.pagesAboveLimit > 0 || data.triggerPages.size() > kMaxShownPages) {
        ShowLoadError(w, TooManyPagesText(data.pagesAboveLimit > 0 ? data.pagesAboveLimit : data.triggerPages.size()));
        return false;
    }
    // Also after a stop: the pages are the file's by then, and the tabs must follow them.
    ShowProject(w, data);
    return result == ProjectLoad::Ok;
}
