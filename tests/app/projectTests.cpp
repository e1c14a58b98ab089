// Project files through the windows: the two commands with their dialogs and boxes, and the
// command line's project.
#include "appFixture.h"

#include "settings/settingWindow.h"
#include "support/testFiles.h"

#include "app/commandLine.h"
#include "app/rulesWindow.h"
#include "data/codec.h"
#include "project/projectBinding.h"
#include "project/projectFile.h"
#include "widgets/dropDownBox.h"
#include "widgets/numberBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

namespace {

// Both file commands are expected to offer these two entries, joined by ";;" in this order, with
// the first one preselected.
const QString kProjectEntry = QStringLiteral("プロジェクトファイル (*.qrp *.qtp)");
const QString kAllEntry = QStringLiteral("全てのファイル (*)");

// The bytes run up to the terminating null and leave it out, so a text with a null inside would be
// cut there.
ByteBuffer Bytes(const char* text) {
    return ByteBuffer(text, text + std::strlen(text));
}

// Order and duplicates are kept, so comparing two of these lists also shows an entry added twice
// or in another place.
QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

} // namespace

// Drives saving and loading through the menu actions, with the form's file dialog replaced by a
// function that returns `answer`. A test sets `answer` through Save or Load, then looks at the
// message boxes, the session S() and the widgets. Restart stands for a second run of the program,
// which shows whether a value came from the file or was merely still in memory.
class ProjectTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        AnswerDialogs();
    }
    // A fresh start of the program: new windows and module objects.
    void Restart() {
        StartWindows();
        // The replaced dialog belongs to the form, and the form is a new one after StartWindows,
        // so it has to be set again.
        AnswerDialogs();
    }
    // Every file dialog answers `answer` (empty: cancelled) and is kept in `asked`.
    void AnswerDialogs() {
        // `answer` is read when a command asks, not when this function is set, so a test can
        // change the path between commands without setting it again.
        form->fileDialog = [this](const FileDialogRequest& r) {
            asked.push_back(r);
            return answer;
        };
    }
    // The path has to be in place before the trigger, because the dialog function runs inside it.
    // It also stays set afterwards: a test that triggers an action directly gets the last path
    // unless it clears `answer`.
    void Save(const QString& path) {
        answer = path;
        mainUi->N15->trigger();
    }
    void Load(const QString& path) {
        answer = path;
        mainUi->N16->trigger();
    }
    // Holds pointers into the present windows and session, so it is built again for each use; one
    // kept across Restart would point at the earlier windows.
    ProjectWindows View() {
        return ProjectWindows{form, mainUi->ComboBox2, windows->receiveForm, windows->sendForm, &S().sendBuffer,
                              windows->customSendForm, &S().custom};
    }
    TCustomSendForm& Custom() { return *windows->customSendForm; }
    const TCustomSendForm::Controls& CustomUi() { return Custom().TestControls(); }
    // Reads the labels from the tab strip itself, so a strip that no longer matches the session's
    // pages shows up in the tests.
    QStringList TabLabels() {
        QStringList labels;
        for (int i = 0; i < CustomUi().TabControl1->count(); ++i)
            labels << CustomUi().TabControl1->tabText(i);
        return labels;
    }
    QString Path(const QString& name) const { return dir.filePath(name); }

    // Each test has a folder of its own, which QTemporaryDir removes with the fixture; this lets a
    // test check the folder's whole content.
    QTemporaryDir dir;
    std::vector<FileDialogRequest> asked;
    QString answer;
};

TEST_F(ProjectTest, EverySettingSurvivesASaveAndALoadThroughTheWindows) {
    // Every key away from its start value, as the user leaves the windows.
    mainUi->ComboBox2->setEditText("5000");
    // QComboBox emits `activated` for a user's pick but not for setCurrentIndex, so the window is
    // told of the mode by a call of its own. The other view mode boxes with a Select call below
    // are handled the same way.
    receiveUi->ComboBox1->setCurrentIndex(kViewDecimal);
    windows->receiveForm->SelectViewMode(kViewDecimal);
    windows->receiveForm->SetWordWrap(false);
    windows->receiveForm->SetReadOnly(false);
    sendUi->ComboBox1->setCurrentIndex(kViewAscii);
    windows->sendForm->SelectViewMode(kViewAscii);
    windows->sendForm->SetWordWrap(false);
    sendUi->Memo1->SetText("Hello"); // typed: the save takes it in
    const auto& c = CustomUi();
    const char* const boxTexts[] = {"250", "200", "7", "100", "-3", "9", "10", "40", "3"};
    // The editors are numbered from 1 and the texts from 0: editor 1 gets "250" and editor 9 gets
    // "3".
    for (int e = 1; e <= kNumericEditorCount; ++e)
        c.LabeledEdit[size_t(e)]->setText(boxTexts[e - 1]);
    c.CheckBox1->setChecked(true);
    c.CheckBox2->setChecked(true);
    c.ComboBox1->setCurrentIndex(kViewDecimal);
    Custom().SelectDataViewMode(kViewDecimal);
    c.Memo1->SetText("001 002 003 ");
    c.ComboBox2->setCurrentIndex(kViewDecimal);
    c.ComboBox3->setCurrentIndex(kViewAscii);
    // Two pages on top of the one a fresh window has give the three that the loop below fills.
    Custom().AddPage();
    Custom().AddPage();
    // Each page gets values of its own, so swapped or repeated pages would show: page 1 has
    // trigger 10 and "ans0", page 2 has 11 and "ans1" and is switched off, page 3 has 12 and
    // "ans2".
    for (int i = 0; i < 3; ++i) {
        // The tab is changed before the edits, since the memos and the check box belong to the
        // page shown. Changing it also stores the edits of the page just left.
        c.TabControl1->setCurrentIndex(i);
        c.Memo2->SetText(FormatBytes(ByteBuffer{uint8_t(10 + i)}, kViewDecimal));
        c.Memo3->SetText(QString("ans%1").arg(i));
        c.CheckBox3->setChecked(i != 1);
    }
    // Page 3 stays shown with its edits not yet stored.

    const QString path = Path("setup.qrp");
    Save(path);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(ReadFile(path).startsWith("[Quarlen]\r\n:PORT=\"5000\"\r\n"));
    // The test has typed into the memos without touching the session's bytes, so finding them here
    // shows that the save took the texts in.
    EXPECT_EQ(S().sendBuffer, Bytes("Hello"));
    EXPECT_EQ(S().custom.data, (ByteBuffer{1, 2, 3}));
    ASSERT_EQ(S().custom.pages.size(), 3u);
    // 12 is 10 + 2, the trigger of the page still shown at the save, whose edits no tab change had
    // stored.
    EXPECT_EQ(S().custom.pages[2].trigger, ByteBuffer{12});
    EXPECT_EQ(S().custom.pages[2].sendData, Bytes("ans2"));
    // Taken before Restart replaces the windows. It is the measure for the loaded state further
    // down.
    const ProjectData saved = TakeProject(View());

    Restart();
    // The start values, taken before the load. A setting that happened to equal its start value
    // would pass the comparison even if the load ignored it, so each one listed below must differ
    // here first.
    const ProjectData fresh = TakeProject(View());
    Load(path);
    EXPECT_EQ(boxes.Count(), 0u);
    const ProjectData loaded = TakeProject(View());

    // Lambdas without captures convert to plain function pointers, so one loop can check all the
    // texts. They return references into the ProjectData passed in, which therefore has to outlive
    // the comparison.
    const std::pair<const char*, const QString& (*)(const ProjectData&)> texts[] = {
        {"port", [](const ProjectData& d) -> const QString& { return d.port; }},
        {"receiveViewMode", [](const ProjectData& d) -> const QString& { return d.receiveViewMode; }},
        {"sendViewMode", [](const ProjectData& d) -> const QString& { return d.sendViewMode; }},
        {"customDataViewMode", [](const ProjectData& d) -> const QString& { return d.customDataViewMode; }},
        {"customTriggerTrigViewMode", [](const ProjectData& d) -> const QString& { return d.customTriggerTrigViewMode; }},
        {"customTriggerSrndViewMode", [](const ProjectData& d) -> const QString& { return d.customTriggerSrndViewMode; }},
        {"customInterval", [](const ProjectData& d) -> const QString& { return d.custom.interval; }},
        {"customRandomMax", [](const ProjectData& d) -> const QString& { return d.custom.randomMax; }},
        {"customRandomMin", [](const ProjectData& d) -> const QString& { return d.custom.randomMin; }},
        {"customSinMax", [](const ProjectData& d) -> const QString& { return d.custom.sineAmplitude; }},
        {"customSinBase", [](const ProjectData& d) -> const QString& { return d.custom.sineBase; }},
        {"customSinStep", [](const ProjectData& d) -> const QString& { return d.custom.sineStep; }},
        {"customLinearBase", [](const ProjectData& d) -> const QString& { return d.custom.linearBase; }},
        {"customLinearTarget", [](const ProjectData& d) -> const QString& { return d.custom.linearTarget; }},
        {"customLinearStep", [](const ProjectData& d) -> const QString& { return d.custom.linearStep; }},
    };
    for (const auto& [name, field] : texts) {
        // Guards the next check: if this fails, the setup above no longer moves that setting away
        // from its start value.
        EXPECT_NE(field(fresh), field(saved)) << name;
        EXPECT_EQ(field(loaded), field(saved)) << name;
    }
    const std::pair<const char*, bool (*)(const ProjectData&)> flags[] = {
        {"customRepeat", [](const ProjectData& d) { return d.custom.repeat; }},
        {"customLinearTurn", [](const ProjectData& d) { return d.custom.linearTurn; }},
        {"receiveWordWrap", [](const ProjectData& d) { return d.editors.receiveWordWrap; }},
        {"receiveReadOnly", [](const ProjectData& d) { return d.editors.receiveReadOnly; }},
        {"sendWordWrap", [](const ProjectData& d) { return d.editors.sendWordWrap; }},
    };
    for (const auto& [name, field] : flags) {
        EXPECT_NE(field(fresh), field(saved)) << name;
        EXPECT_EQ(field(loaded), field(saved)) << name;
    }
    // These are compared with the saved state alone. That the saved state holds real content was
    // checked on the session right after the save.
    EXPECT_EQ(loaded.sendBuffer, saved.sendBuffer);
    EXPECT_EQ(loaded.customData, saved.customData);
    EXPECT_EQ(loaded.triggerPages, saved.triggerPages);

    // What the windows show of it.
    const auto& w = CustomUi(); // the new window's
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "5000");
    // The loaded port has to be in the drop-down list too, not just in the edit field.
    EXPECT_TRUE(Items(*mainUi->ComboBox2).contains("5000"));
    EXPECT_FALSE(windows->receiveForm->IsReadOnly());
    EXPECT_EQ(sendUi->Memo1->GetText(), "Hello");
    EXPECT_EQ(windows->sendForm->LastViewMode(), kViewAscii);
    EXPECT_EQ(Custom().DataMemoMode(), kViewDecimal);
    EXPECT_EQ(w.Memo1->GetText(), FormatBytes(ByteBuffer{1, 2, 3}, kViewDecimal));
    EXPECT_EQ(TabLabels(), (QStringList{"Page1", "Page2", "Page3"}));
    // Page 3 was shown at the save, yet the first page is shown after the load.
    EXPECT_EQ(Custom().SelectedTab(), 0);
    EXPECT_EQ(w.Memo2->GetText(), FormatBytes(ByteBuffer{10}, kViewDecimal));
    EXPECT_EQ(w.Memo3->GetText(), "ans0");
    EXPECT_TRUE(w.CheckBox3->isChecked());
    // The second page is the one saved as switched off, so the box has to change with the tab.
    w.TabControl1->setCurrentIndex(1);
    EXPECT_FALSE(w.CheckBox3->isChecked());

    // The editors' texts are in the loaded modes: switching converts rather than reinterprets.
    sendUi->ComboBox1->setCurrentIndex(kViewHex);
    windows->sendForm->SelectViewMode(kViewHex);
    EXPECT_EQ(sendUi->Memo1->GetText(), FormatBytes(Bytes("Hello"), kViewHex));
    w.ComboBox1->setCurrentIndex(kViewHex);
    Custom().SelectDataViewMode(kViewHex);
    // The same three bytes that were typed as "001 002 003 " in decimal. Text merely reread as hex
    // would not give them.
    EXPECT_EQ(w.Memo1->GetText(), "01 02 03 ");
}

TEST_F(ProjectTest, EveryPortLineAddsItsOwnEntryAndAFileWithoutPagesLeavesOne) {
    Custom().AddPage();
    ASSERT_EQ(TabLabels().size(), 2);
    const QStringList before = Items(*mainUi->ComboBox2);
    const QString path = Path("ports.qrp");
    // One port is plainly quoted, one has spaces inside the quotes and one has no quotes. The list
    // is expected to get the bare numbers, with the second 2000 added again rather than merged.
    WriteFile(path, "[Quarlen]\r\n:PORT=\"2000\"\r\n:PORT=\" 3000 \"\r\n:PORT=2000\r\n");
    Load(path);
    EXPECT_EQ(Items(*mainUi->ComboBox2), before + QStringList({"2000", "3000", "2000"}));
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "2000");
    // The page added above is gone, because the pages are replaced by the file's. With none in the
    // file one enabled page is left, so the tab strip is not empty.
    EXPECT_EQ(TabLabels(), QStringList{"Page1"});
    ASSERT_EQ(S().custom.pages.size(), 1u);
    EXPECT_TRUE(S().custom.pages[0].enabled);
    EXPECT_TRUE(CustomUi().CheckBox3->isChecked());

    // Without a port line the box keeps its text and its list.
    mainUi->ComboBox2->setEditText("4444");
    WriteFile(path, "[Quarlen]\r\n:SENDWORDWRAP=\"false\"\r\n");
    Load(path);
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "4444");
    EXPECT_EQ(Items(*mainUi->ComboBox2), before + QStringList({"2000", "3000", "2000"}));
    // Shows that the second file was really read, so the unchanged port box above is not just the
    // result of a load that failed.
    EXPECT_FALSE(windows->sendForm->WordWrap());
}

// The rules a project brings run in the session, and a save through the windows keeps them.
TEST_F(ProjectTest, AProjectsResponseRulesGoToTheSessionAndBackIntoTheFile) {
    // EXAMPLES_DIR has to be a string literal, as it is joined to the file name at compile time.
    const QString device = QStringLiteral(EXAMPLES_DIR "/modbusDevice.qrp");
    Load(device);
    EXPECT_TRUE(S().rules.settings.on);
    EXPECT_EQ(S().rules.settings.rules.size(), 4u);
    // The rules exist twice in the session, as settings and in compiled form. The compiled form
    // has to be there while there are rules and be null once they are taken away, as the end of
    // this test checks.
    EXPECT_NE(S().rules.compiled, nullptr);
    EXPECT_EQ(windows->rulesForm->Edited(), S().rules.settings); // the rules window shows them
    EXPECT_EQ(boxes.Count(), 0u);
    Save(Path("again.qrp"));
    // Both files are read back and their rules compared as data, so the saved file may differ from
    // the example in its layout.
    ProjectData saved, example;
    ASSERT_EQ(LoadProjectFile(Path("again.qrp"), saved), ProjectLoad::Ok);
    ASSERT_EQ(LoadProjectFile(device, example), ProjectLoad::Ok);
    EXPECT_EQ(saved.rules, example.rules);
    // A project without rules takes them away.
    WriteFile(Path("none.qrp"), "[Quarlen]\r\n:PORT=\"1\"\r\n");
    Load(Path("none.qrp"));
    EXPECT_TRUE(S().rules.settings.Empty());
    EXPECT_EQ(S().rules.compiled, nullptr);
}

TEST_F(ProjectTest, AFileThatIsNoProjectOrCannotBeReadChangesNothing) {
    // `box` tells two failures apart: a file that can be read but does not start with the header
    // gets a message box, while a path that cannot be read as a file gets none from the load.
    struct Case {
        const char* name;
        QByteArray bytes; // null: no such file
        bool box;
    };
    // The header counts only as the very beginning of the file and in its exact case: the first
    // entry has it on its second line, the third has it in lower case.
    const Case cases[] = {
        {"foreign.txt", "hello\r\n[Quarlen]\r\n:PORT=\"1\"\r\n", true},
        {"empty.qrp", "", true},
        {"lower.qrp", "[quarlen]\r\n:PORT=\"1\"\r\n", true},
        {"missing.qrp", QByteArray(), false},
        {"", QByteArray(), false}, // the folder itself
    };
    // Buffer, port text and page count are all moved away from their start values, so a load that
    // reset any of them would be noticed as well.
    S().sendBuffer = {1, 2};
    windows->sendForm->ShowSendBufferIn(kViewHex);
    mainUi->ComboBox2->setEditText("4321");
    const QStringList items = Items(*mainUi->ComboBox2);
    Custom().AddPage();
    for (const Case& c : cases) {
        const QString path = Path(c.name);
        // A null array and an empty one differ here: QByteArray("") is empty but not null, so
        // empty.qrp is written with no bytes, while missing.qrp is not created.
        if (!c.bytes.isNull())
            WriteFile(path, c.bytes);
        // The boxes add up over the test, so they are cleared to let each case count its own.
        boxes.Clear();
        Load(path);
        if (c.box) {
            ASSERT_EQ(boxes.Count(), 1u) << c.name;
            EXPECT_EQ(boxes.Last().caption, "Error");
            EXPECT_EQ(boxes.Last().text, "正しいQuarlenのプロジェクトファイルではありません");
            EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::None);
            EXPECT_EQ(boxes.Last().buttons, platform::BoxButtons::Ok);
        } else {
            EXPECT_EQ(boxes.Count(), 0u) << c.name;
        }
        EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2})) << c.name;
        EXPECT_EQ(sendUi->Memo1->GetText(), "01 02 ") << c.name;
        EXPECT_EQ(mainUi->ComboBox2->currentText(), "4321") << c.name;
        EXPECT_EQ(Items(*mainUi->ComboBox2), items) << c.name;
        EXPECT_EQ(TabLabels().size(), 2) << c.name;
    }
}

// The line that begins with a comma ends the load. What stands before it is kept, the port after
// it is not taken, and the tabs have to match the pages read so far.
TEST_F(ProjectTest, ALoadThatStopsKeepsWhatItReadAndTheTabsFollowThePages) {
    const QString path = Path("stops.qrp");
    S().sendBuffer = {9};
    windows->sendForm->ShowSendBufferIn(kViewHex);
    WriteFile(path, "[Quarlen]\r\n"
                    ":CUSTOMTRIGGERPAGE1=\"false\"\r\n:CUSTOMTRIGGER\r\n0x41\r\n"
                    ":CUSTOMTRIGGERPAGE3=\"true\"\r\n"
                    ",stop here\r\n"
                    ":PORT=\"9999\"\r\n");
    // Called directly rather than through the menu action, because the action does not hand back
    // the result. False here comes without a message box.
    EXPECT_FALSE(LoadProject(View(), path));
    EXPECT_EQ(boxes.Count(), 0u);
    // The file names pages 1 and 3; page 2 is filled in between them.
    EXPECT_EQ(TabLabels(), (QStringList{"Page1", "Page2", "Page3"}));
    EXPECT_EQ(Custom().SelectedTab(), 0);
    // The trigger byte 0x41 shown as hex. The first page's memos are filled at the load, without a
    // tab change.
    EXPECT_EQ(CustomUi().Memo2->GetText(), "41 ");
    EXPECT_FALSE(CustomUi().CheckBox3->isChecked());
    EXPECT_NE(mainUi->ComboBox2->currentText(), "9999");
    EXPECT_TRUE(S().sendBuffer.empty()); // the blocks are the file's, shown
    EXPECT_TRUE(sendUi->Memo1->GetText().isEmpty());
    // The last page is selectable and shows its own record.
    CustomUi().TabControl1->setCurrentIndex(2);
    EXPECT_TRUE(CustomUi().CheckBox3->isChecked());
    EXPECT_TRUE(CustomUi().Memo2->GetText().isEmpty());
}

TEST_F(ProjectTest, MorePagesThanTheTabStripTakesAreRefused) {
    const QString path = Path("pages.qrp");
    // Within the reader's limit and above it (those pages are never made), refused alike.
    for (size_t pages : {kMaxShownPages + 1, size_t(1) << 20, (size_t(1) << 20) + 1, size_t(5000000000)}) {
        WriteFile(
            path,
            QString("[Quarlen]\r\n:PORT=\"7\"\r\n:CUSTOMTRIGGERPAGE%1=\"true\"\r\n").arg(pages).toLatin1());
        boxes.Clear();
        Load(path);
        ASSERT_EQ(boxes.Count(), 1u) << pages;
        EXPECT_EQ(boxes.Last().caption, "Error");
        EXPECT_EQ(boxes.Last().text, TooManyPagesText(pages).toStdString());
        EXPECT_EQ(TabLabels().size(), 1);
        EXPECT_EQ(S().custom.pages.size(), 1u);
        EXPECT_NE(mainUi->ComboBox2->currentText(), "7");
    }
    WriteFile(path, QString("[Quarlen]\r\n:CUSTOMTRIGGERPAGE%1=\"true\"\r\n").arg(kMaxShownPages).toLatin1());
    boxes.Clear();
    Load(path);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(size_t(TabLabels().size()), kMaxShownPages);

    // The add command stops at the same limit, so what the window saves loads again.
    Custom().AddPage();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "Error");
    EXPECT_EQ(boxes.Last().text, "トリガーページは1000ページまでです");
    EXPECT_EQ(size_t(TabLabels().size()), kMaxShownPages);
    EXPECT_EQ(S().custom.pages.size(), kMaxShownPages);
    const QString again = Path("again.qrp");
    Save(again);
    ASSERT_EQ(boxes.Count(), 1u); // saved without a failure box
    boxes.Clear();
    Load(again);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(size_t(TabLabels().size()), kMaxShownPages);
}

// Larger than memory (sparse): a project's header gets the size box, anything else the
// header's; the window and what it captured stay.
TEST_F(ProjectTest, AFileLargerThanMemoryIsRefusedWithItsBoxAndTheCaptureStays) {
    struct Case {
        const char* name;
        // Only the head of the file; everything the resize adds after it reads as zeros.
        QByteArray start;
        QString text;
    };
    const Case cases[] = {
        {"huge.qrp", "[Quarlen]\r\n:PORT=\"7\"\r\n", TooLargeProjectText()},
        {"huge.bin", "hello\r\n", QStringLiteral("正しいQuarlenのプロジェクトファイルではありません")},
    };
    // Shown first, so that isVisible below can tell whether the window survived the load.
    form->show();
    S().channelBuffers[0] = Bytes("captured");
    S().sendBuffer = {1, 2};
    windows->sendForm->ShowSendBufferIn(kViewHex);
    mainUi->ComboBox2->setEditText("4321");
    for (const Case& c : cases) {
        const QString path = Path(c.name);
        WriteFile(path, c.start);
        QFile file(path);
        // 64 << 30 is 68 719 476 736 bytes. The cast comes first because the shift would overflow
        // an int. Growing the file this way writes no data, so it takes up hardly any disk space
        // where the file system supports holes.
        ASSERT_TRUE(file.resize(qint64(64) << 30));
        boxes.Clear();
        Load(path);
        ASSERT_EQ(boxes.Count(), 1u) << c.name;
        EXPECT_EQ(boxes.Last().caption, "Error");
        EXPECT_EQ(boxes.Last().text, c.text.toStdString());
        EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::None);
        EXPECT_TRUE(form->isVisible());
        // Captured data cannot be fetched again, so a refused load has to leave it as it was.
        EXPECT_EQ(S().channelBuffers[0], Bytes("captured"));
        EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2}));
        EXPECT_EQ(mainUi->ComboBox2->currentText(), "4321");
        // Removed at once, so the two huge files do not exist side by side.
        QFile::remove(path);
    }
}

TEST_F(ProjectTest, AFailedSaveShowsItsBoxAndLeavesTheEarlierFile) {
    // The folder does not exist, so no file can be created at this path.
    const QString missing = Path("no-such-folder/setup.qrp");
    Save(missing);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "プロジェクト保存エラー");
    EXPECT_EQ(boxes.Last().text, ("ファイル'" + missing + "'の保存に失敗しました").toStdString());
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);
    EXPECT_EQ(boxes.Last().buttons, platform::BoxButtons::Ok);

    const QString path = Path("setup.qrp");
    Save(path);
    // Still the one box from the failed save: a save that works adds none.
    ASSERT_EQ(boxes.Count(), 1u);
    const QByteArray earlier = ReadFile(path);
    // Each byte takes about five characters in the file, as in "0x5A,", so 3000 of them go well
    // past the 4096 bytes allowed below and the save fails partway through.
    S().sendBuffer.assign(3000, 0x5A); // some 15 000 bytes of file
    windows->sendForm->ShowSendBufferIn(kViewHex);
    {
        FileSizeLimit limit(4096);
        // Checked before the save: without a working limit the save would succeed, and the checks
        // below would fail for the wrong reason.
        ASSERT_TRUE(limit.ok);
        Save(path);
    }
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Last().text, ("ファイル'" + path + "'の保存に失敗しました").toStdString());
    // A save that wrote straight into the existing file would have cut or damaged it by now.
    EXPECT_EQ(ReadFile(path), earlier);
    // Hidden files are listed as well, so a half-written temporary file left behind would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"setup.qrp"});
}

TEST_F(ProjectTest, DialogsOfferProjectFilesTheQrpExtensionAndTheOverwriteQuestion) {
    answer.clear(); // cancelled: nothing is written or read
    S().sendBuffer = {1};
    mainUi->N15->trigger();
    mainUi->N16->trigger();
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(S().sendBuffer, ByteBuffer{1});
    // The requests are kept in the order of the triggers: the save command's first, the load
    // command's second.
    ASSERT_EQ(asked.size(), 2u);
    for (const FileDialogRequest& r : asked) {
        EXPECT_EQ(r.filter, kProjectEntry + ";;" + kAllEntry);
        EXPECT_EQ(r.selectedFilter, kProjectEntry);
        EXPECT_EQ(r.defaultSuffix, "qrp");
    }
    EXPECT_TRUE(asked[0].save);
    EXPECT_FALSE(asked[1].save);

    // The real dialogs, set up but never shown: every save dialog asks before it overwrites.
    for (QAction* command : {mainUi->N15, mainUi->N16, mainUi->N11, mainUi->N10, mainUi->N13}) {
        // Cleared for each command, so that asked[0] is the request of the one just triggered.
        asked.clear();
        command->trigger();
        ASSERT_EQ(asked.size(), 1u);
        QFileDialog dialog;
        ConfigureFileDialog(dialog, asked[0]);
        const std::string what = command->text().toStdString();
        // Two of the five commands may differ in direction, so the dialog is compared with what
        // its own request says.
        EXPECT_EQ(dialog.acceptMode() == QFileDialog::AcceptSave, asked[0].save) << what;
        EXPECT_EQ(dialog.testOption(QFileDialog::DontConfirmOverwrite), false) << what;
        if (command == mainUi->N15 || command == mainUi->N16) {
            EXPECT_EQ(dialog.nameFilters(), (QStringList{kProjectEntry, kAllEntry}));
            EXPECT_EQ(dialog.selectedNameFilter(), "プロジェクトファイル"); // as the list shows it
            EXPECT_EQ(dialog.defaultSuffix(), "qrp");
        }
    }

    // A name typed without an extension gets ".qrp".
    asked.clear();
    mainUi->N15->trigger();
    QFileDialog dialog;
    // Qt wants this option set before the dialog's other properties. With Qt's own dialog the
    // selected name can be read without showing anything.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ConfigureFileDialog(dialog, asked[0]);
    dialog.setDirectory(dir.path());
    dialog.selectFile("setup");
    EXPECT_EQ(dialog.selectedFiles(), QStringList{Path("setup.qrp")});
}

TEST_F(ProjectTest, TheConnectionSetUpSurvivesASaveAndALoad) {
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("device.test");
    form->RebuildChannelList(100);
    S().SetListenAddress("127.0.0.1");
    TSettingForm* settings = windows->settingForm;
    settings->SetRelayChoice({false, "::1", "6000"});
    const QString path = Path("connection.qrp");
    Save(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const char* line : {":CONNECTIONMODE=\"client\"", ":HOST=\"device.test\"", ":CHANNELS=100",
                             ":LISTENADDRESS=\"127.0.0.1\"", ":RELAYMODE=\"client\"", ":RELAYHOST=\"::1\"",
                             ":RELAYPORT=\"6000\""})
        EXPECT_TRUE(bytes.contains(line)) << line;

    Restart();
    ASSERT_TRUE(form->IsServerMode());
    Load(path);
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_FALSE(mainUi->GroupBox2->isVisible()) << "shown as client mode";
    EXPECT_EQ(form->AddressText(), "device.test");
    EXPECT_EQ(form->ChannelLineCount(), 100);
    EXPECT_EQ(S().Connection().listenAddress, "127.0.0.1");
    const TSettingForm::RelayChoice relay = windows->settingForm->Relay();
    EXPECT_FALSE(relay.serverForm);
    EXPECT_EQ(relay.host, "::1");
    EXPECT_EQ(relay.port, "6000");

    // A file without the keys (the plain format) keeps them as they are, connected or not.
    const QString old = Path("old.qrp");
    WriteFile(old, "[Quarlen]\r\n:PORT=\"1\"\r\n");
    TestListener server;
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ConnectClient());
    Load(old);
    EXPECT_TRUE(S().mainClient.IsConnected());
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_EQ(form->AddressText(), "127.0.0.1") << "the host in use";
    EXPECT_EQ(form->PortText(), QString::number(server.port)) << "the port in use";
    EXPECT_EQ(form->ChannelLineCount(), 100);
    EXPECT_FALSE(mainUi->pendingNote->isHidden()) << "the port waits for the close";
    ToggleConnection(S(), Engine());
    ASSERT_TRUE(Until([&] { return mainUi->pendingNote->isHidden(); }));
    EXPECT_EQ(form->PortText(), "1");
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_EQ(form->AddressText(), "127.0.0.1");
    EXPECT_EQ(form->ChannelLineCount(), 100);
    EXPECT_EQ(S().Connection().listenAddress, "127.0.0.1");
    Load(old);
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_EQ(form->PortText(), "1");
    EXPECT_EQ(boxes.Count(), 0u);
}

// Serving 36 clients on 40 channels, a load of a project for 32 channels, another port and
// client mode cuts no one off and changes no box; the set-up takes effect once closed, and
// what is saved meanwhile is that set-up.
TEST_F(ProjectTest, ALoadWhileServingKeepsTheConnectionAndAppliesAtTheClose) {
    form->RebuildChannelList(40);
    const int port = Listen();
    std::vector<TestPeer> clients(36);
    for (TestPeer& c : clients)
        ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(35).endsWith("127.0.0.1"); }));

    const QString path = Path("other.qrp");
    WriteFile(path, "[Quarlen]\r\n:PORT=\"7001\"\r\n:CONNECTIONMODE=\"client\"\r\n:HOST=\"device.test\"\r\n"
                    ":CHANNELS=32\r\n");
    Load(path);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(); // passes run: no client is turned away
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(form->ChannelLineCount(), 40);
    EXPECT_TRUE(form->ChannelLine(35).endsWith("127.0.0.1"));
    EXPECT_EQ(form->PortText(), QString::number(port));
    EXPECT_TRUE(form->IsServerMode());
    EXPECT_TRUE(form->AddressText().isEmpty());
    EXPECT_EQ(mainUi->pendingNote->text(), "読み込んだ接続設定は切断後に反映されます");
    EXPECT_FALSE(mainUi->pendingNote->isHidden());

    // Saved while waiting: the loaded set-up, not the one in use.
    const QString saved = Path("saved.qrp");
    Save(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains(":PORT=\"7001\"")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(":CONNECTIONMODE=\"client\""));
    EXPECT_FALSE(bytes.contains(":CHANNELS="));

    ToggleConnection(S(), Engine());
    ASSERT_TRUE(Until([&] { return mainUi->pendingNote->isHidden(); }));
    EXPECT_EQ(form->PortText(), "7001");
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_EQ(form->AddressText(), "device.test");
    EXPECT_EQ(form->ChannelLineCount(), 32);
    EXPECT_EQ(boxes.Count(), 0u);
}

// A project for a device that speaks UTF-8: its rules answer in UTF-8 and the log reads its
// characters so; the key is written only away from CP932, and the settings dialog's OK sets it.
TEST_F(ProjectTest, AUtf8ProjectsRulesAnswerInUtf8AndTheLogReadsThem) {
    const QString path = Path("utf8.qrp");
    WriteFile(path, "[Quarlen]\r\n:TEXTCODE=\"UTF-8\"\r\n:RULES=\"true\"\r\n:RULE1=\"true\"\r\n"
                    ":RULE1KIND=\"text\"\r\n:RULE1MATCH=\"T?\"\r\n:RULE1ANSWER=\"%E6%B8%A9%E5%BA%A6%3D25%E2%84%83\"\r\n");
    Load(path);
    EXPECT_EQ(S().textCode, platform::TextCode::Utf8);
    EXPECT_EQ(boxes.Count(), 0u);
    form->ToggleLog();
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    ASSERT_TRUE(peer.Send("T?"));
    ASSERT_TRUE(WaitFor([&] { return peer.Drain() && peer.received.size() >= 12; }));
    EXPECT_EQ(std::string(peer.received.begin(), peer.received.end()), "温度=25℃");
    QString shown;
    for (const SOCKETDATA& r : windows->logForm->Records())
        if (r.type == LOG_ANSWER)
            shown = r.ascii;
    EXPECT_EQ(shown, QString::fromUtf8("温度=25℃"));
    ToggleConnection(S(), Engine());

    const QString again = Path("again.qrp");
    Save(again);
    QFile file(again);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(":TEXTCODE=\"UTF-8\"\r\n"));
    form->SetTextCode(platform::TextCode::Cp932);
    Save(again);
    QFile plain(again); // the save replaced the file
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_FALSE(plain.readAll().contains(":TEXTCODE"));
    EXPECT_EQ(shown, QString::fromUtf8("温度=25℃"));
    for (const SOCKETDATA& r : windows->logForm->Records())
        if (r.type == LOG_ANSWER)
            EXPECT_NE(r.ascii, QString::fromUtf8("温度=25℃")) << "read in CP932 now";
}

TEST_F(ProjectTest, CommandLineProjectLoadsBeforeTheConnectionStarts) {
    const QString path = Path("start.qrp");
    WriteFile(path, "[Quarlen]\r\n:PORT=\"1\"\r\n:SENDWORDWRAP=\"false\"\r\n:SENDDATA\r\n0x48,0x69\r\n");
    const int port = HeldPortNumber();
    form->StartFromCommandLine(ParseCommandLine({"--project", path, "--server", QString::number(port)}));
    EXPECT_TRUE(S().mainServer.IsListening());
    EXPECT_EQ(form->PortText(), QString::number(port));
    EXPECT_TRUE(Items(*mainUi->ComboBox2).contains("1")); // the file's entry
    EXPECT_EQ(S().sendBuffer, Bytes("Hi"));
    EXPECT_EQ(sendUi->Memo1->GetText(), "48 69 ");
    EXPECT_FALSE(windows->sendForm->WordWrap());
    ToggleConnection(S(), Engine());

    Restart();
    form->StartFromCommandLine(ParseCommandLine({"--project", path}));
    EXPECT_FALSE(S().mainServer.IsListening());
    EXPECT_EQ(form->PortText(), "1");
    EXPECT_EQ(S().sendBuffer, Bytes("Hi"));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ProjectTest, LoadedReceiveModeRedrawsTheShownChannel) {
    // The same two bytes are shown as "41 42 " in hex before the load and as "AB" after it. The
    // channel is not selected again in between, so the redraw has to come from the load.
    S().channelBuffers[0] = Bytes("AB");
    mainUi->ListBox1->setCurrentRow(0);
    form->ShowSelectedChannel();
    ASSERT_EQ(receiveUi->Memo1->GetText(), "41 42 ");
    const QString path = Path("receive.qrp");
    // The file starts with the UTF-8 byte order mark, which has to be skipped before the header is
    // looked for. The last escape ends at the bracket, since that is no hex digit.
    WriteFile(path, "\xEF\xBB\xBF[Quarlen]\r\n:RECEIVEVIEWMODE=\"テキスト(ASCII)\"\r\n");
    Load(path);
    EXPECT_EQ(windows->receiveForm->ViewMode(), kViewAscii);
    EXPECT_EQ(receiveUi->Memo1->GetText(), "AB");
}
