// The main window's menu and tool bar commands: data files, file drops, log, help, about.
#include "app/mainWindow.h"

#include "about/versionInfo.h"
#include "about/versionWindow.h"
#include "data/codec.h"
#include "data/dataFile.h"
#include "data/lineTextView.h"
#include "data/qtDataEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "log/logWindow.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "platform/toolImages.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QUrl>

namespace {

// Visible entries: "バイナリファイル", "テキストファイル", "全てのファイル" (details hidden).
const QString kDataFilter = QStringLiteral("バイナリファイル (*.bin);;テキストファイル (*.txt);;全てのファイル (*)");
const QString kBinaryEntry = QStringLiteral("バイナリファイル (*.bin)");
const QString kTextEntry = QStringLiteral("テキストファイル (*.txt)");

QString RunFileDialog(QWidget* parent, const FileDialogRequest& r) {
    QFileDialog dialog(parent);
    dialog.setNameFilter(r.filter);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.selectNameFilter(r.selectedFilter);
    if (r.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(r.defaultSuffix);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    fileMenu = bar->addMenu(QStringLiteral("ファイル(&F)"));
    N8 = fileMenu->addAction(QStringLiteral("接続"));
    fileMenu->addSeparator(); // N9
    sendDataMenu = fileMenu->addMenu(QStringLiteral("送信データ"));
    N10 = sendDataMenu->addAction(QStringLiteral("データ読込"));
    N11 = sendDataMenu->addAction(QStringLiteral("データ保存"));
    receiveDataMenu = fileMenu->addMenu(QStringLiteral("受信データ"));
    N12 = receiveDataMenu->addAction(QStringLiteral("データ読込"));
    N13 = receiveDataMenu->addAction(QStringLiteral("データ保存"));
    fileMenu->addSeparator(); // N4
    N15 = fileMenu->addAction(QStringLiteral("プロジェクト保存"));
    N16 = fileMenu->addAction(QStringLiteral("プロジェクト読込"));
    fileMenu->addSeparator(); // N6
    N7 = fileMenu->addAction(QStringLiteral("終了"));

    functionMenu = bar->addMenu(QStringLiteral("機能(&U)"));
    N5 = functionMenu->addAction(QStringLiteral("カスタム送信"));
    N5->setCheckable(true);
    N17 = functionMenu->addAction(QStringLiteral("ログ開始"));
    N17->setCheckable(true);

    S1 = bar->addAction(QStringLiteral("設定(&S)"));

    helpMenu = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    N14 = helpMenu->addAction(QStringLiteral("ヘルプ"));
    N14->setShortcut(QKeySequence(Qt::Key_F1));
    N14->setShortcutContext(Qt::ApplicationShortcut);
    N1 = helpMenu->addAction(QStringLiteral("バージョン情報"));

    // The project file, the custom send window and the settings dialog arrive later:
    // their commands are present but not yet available.
    for (QAction* a : {N15, N16, N5, S1})
        a->setEnabled(false);
    ToolButton2->setEnabled(false);
    ToolButton4->setEnabled(false);

    connect(N8, &QAction::triggered, this, &TMainForm::ToolButton1Click);
    connect(N10, &QAction::triggered, this, &TMainForm::N10Click);
    connect(N11, &QAction::triggered, this, &TMainForm::N11Click);
    connect(N12, &QAction::triggered, this, &TMainForm::N12Click);
    connect(N13, &QAction::triggered, this, &TMainForm::N13Click);
    connect(N7, &QAction::triggered, this, &TMainForm::N7Click);
    connect(N5, &QAction::triggered, this, &TMainForm::ToolButton2Click);
    connect(N17, &QAction::triggered, this, &TMainForm::ToolButton5Click);
    connect(S1, &QAction::triggered, this, &TMainForm::ToolButton4Click);
    connect(N14, &QAction::triggered, this, &TMainForm::N14Click);
    connect(N1, &QAction::triggered, this, &TMainForm::N1Click);
}

void TMainForm::ToolButton2Click() { UpdateCustomSendCommand(); }

void TMainForm::UpdateCustomSendCommand() {
    // No custom send window yet: it is never shown.
    const bool shown = false;
    N5->setChecked(shown);
    ToolButton2->setChecked(shown);
    ToolButton2->setIcon(platform::ToolImage(shown ? 5 : 1));
}

void TMainForm::ToolButton5Click() {
    if (logForm->isVisible())
        logForm->close();
    else
        logForm->show();
    UpdateLogCommand();
}

void TMainForm::UpdateLogCommand() {
    const bool shown = logForm->isVisible();
    N17->setChecked(shown);
    ToolButton5->setDown(shown);
}

void TMainForm::ToolButton4Click() {}

void TMainForm::N7Click() { close(); }

QString TMainForm::HelpPath() const { return HelpFilePath(exeDir); }

void TMainForm::N14Click() { platform::OpenWithShell(QUrl::fromLocalFile(HelpPath())); }

void TMainForm::N1Click() {
    if (versionForm)
        versionForm->exec();
}

// ---- Data files -----------------------------------------------------------------------

QString TMainForm::AskFile(bool save, int viewMode) {
    FileDialogRequest r;
    r.save = save;
    r.filter = kDataFilter;
    r.selectedFilter = viewMode == 2 ? kTextEntry : kBinaryEntry;
    if (save)
        r.defaultSuffix = viewMode == 2 ? QStringLiteral("txt") : QStringLiteral("bin");
    return fileDialog ? fileDialog(r) : RunFileDialog(this, r);
}

void TMainForm::ReportFileError(bool save, const QString& path) {
    const QString text = (save ? QStringLiteral("ファイル'%1'の保存に失敗しました") : QStringLiteral("ファイル'%1'の読込に失敗しました")).arg(path);
    platform::ShowMessageBox(this, "データファイルエラー", text.toStdString(), platform::BoxIcon::Error);
}

void TMainForm::LoadIntoView(const QString& path, ByteBuffer& block, int mode, DataEditor& editor) {
    if (LoadDataFile(path, block))
        ShowBuffer(mode, editor, block);
    else
        ReportFileError(false, path);
}

void TMainForm::N10Click() {
    const QString path = AskFile(false, sendForm->ViewMode());
    if (path.isEmpty())
        return;
    LoadIntoView(path, sendBuffer, sendForm->ViewMode(), *sendForm->Memo1);
}

void TMainForm::N11Click() {
    const QString path = AskFile(true, sendForm->ViewMode());
    if (path.isEmpty())
        return;
    // Written as sendBuffer holds it: text typed since the last send is not parsed here.
    if (!SaveDataFile(path, sendBuffer))
        ReportFileError(true, path);
}

void TMainForm::N12Click() {
    const QString path = AskFile(false, receiveForm->ViewMode());
    if (path.isEmpty())
        return;
    const int ch = SelectedChannel(*this);
    if (ch < 0)
        return;
    LoadIntoView(path, channelBuffers[ch], receiveForm->ViewMode(), *receiveForm->Memo1);
}

void TMainForm::N13Click() {
    const QString path = AskFile(true, receiveForm->ViewMode());
    if (path.isEmpty())
        return;
    const int ch = SelectedChannel(*this);
    if (ch < 0)
        return;
    if (!SaveDataFile(path, channelBuffers[ch]))
        ReportFileError(true, path);
}

// ---- File drops -----------------------------------------------------------------------

void TMainForm::InstallDropRouting() {
    receiveForm->Memo1->onFilesDropped = [this](const QStringList& p) { HandleFileDrop(kDropReceive, p); };
    sendForm->Memo1->onFilesDropped = [this](const QStringList& p) { HandleFileDrop(kDropSend, p); };
    // The custom send editors (targets 2 to 4) join with their window.
}

void TMainForm::HandleFileDrop(int target, const QStringList& paths) {
    if (paths.isEmpty())
        return;
    const QString& path = paths.first(); // further files of the same drop are ignored
    switch (target) {
    case kDropSend:
        LoadIntoView(path, sendBuffer, sendForm->ViewMode(), *sendForm->Memo1);
        break;
    case kDropReceive: {
        const int ch = SelectedChannel(*this);
        if (ch >= 0)
            LoadIntoView(path, channelBuffers[ch], receiveForm->ViewMode(), *receiveForm->Memo1);
        break;
    }
    default:
        break;
    }
}
