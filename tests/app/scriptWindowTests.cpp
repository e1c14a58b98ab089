// The device script through the windows: the rules window's page "スクリプト" applies a script,
// shows a mistake in place and keeps the running device; a runaway script leaves the window
// responsive and the other clients answered; the device state window shows the published
// tables live and a value typed there is what the next read returns.
#include "appFixture.h"

#include "app/commandLine.h"
#include "app/deviceStateWindow.h"
#include "app/rulesWindow.h"
#include "app/scriptPage.h"
#include "engine/scriptAnswers.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each whole line: "get N", "set N V", "ticks", or "loop"/"grow" to run away.
constexpr char kRegisters[] = R"lua(device.regs = device.regs or {}
device.ticks = device.ticks or 0
quarlen.publish("保持レジスタ", device.regs, {first = 0, count = 8, format = "u16"})
quarlen.every(20, function() device.ticks = device.ticks + 1 end)
function on_data(conn, bytes)
  local used = 0
  for line, stop in bytes:gmatch("([^\n]*)\n()") do
    used = stop - 1
    local cmd, a, v = line:match("^(%a+) ?(%d*) ?(%d*)$")
    if cmd == "loop" then while true do end end
    if cmd == "grow" then local t = {} while true do t[#t + 1] = string.rep("x", 4096) .. #t end end
    if cmd == "set" then device.regs[tonumber(a)] = tonumber(v) end
    if cmd == "ticks" then conn:send(device.ticks .. "\n")
    else conn:send(tostring(device.regs[tonumber(a) or -1]) .. "\n") end
  end
  return used
end
)lua";

class ScriptWindowTest : public AppTest {
protected:
    const ScriptPage::Controls& Page() { return windows->scriptPage->TestControls(); }
    void ApplyScript(const QString& text) {
        Page().editor->setPlainText(text);
        Page().applyButton->click();
    }
    // Sends a line and runs the window's passes until the answer line is back.
    std::string Ask(TestPeer& peer, const std::string& line) {
        peer.received.clear();
        EXPECT_TRUE(peer.Send(line + "\n"));
        EXPECT_TRUE(Until([&] {
            peer.Drain();
            return !peer.received.empty() && peer.received.back() == '\n';
        }));
        return std::string(peer.received.begin(), peer.received.end() - (peer.received.empty() ? 0 : 1));
    }
};

TEST_F(ScriptWindowTest, ThePageAppliesAScriptAndShowsAMistakeInPlaceWhileTheDeviceGoesOn) {
    mainUi->rulesItem->trigger();
    auto* tabs = windows->rulesForm->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "スクリプト");
    tabs->setCurrentIndex(1);
    ApplyScript(kRegisters);
    EXPECT_EQ(Page().status->text(), "スクリプトを適用しました");
    EXPECT_FALSE(Page().applyButton->isEnabled());
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    EXPECT_EQ(Ask(peer, "set 3 1234"), "1234");

    // A mistake on line 3: said with its line, the line marked, the cursor on it.
    ApplyScript("device.regs = device.regs or {}\nfunction on_data(conn, b)\n  conn:send('x'\nend\n");
    EXPECT_TRUE(Page().status->text().startsWith("script:4:")) << Page().status->text().toStdString();
    ASSERT_EQ(Page().editor->extraSelections().size(), 1);
    EXPECT_EQ(Page().editor->extraSelections()[0].cursor.blockNumber(), 3);
    EXPECT_EQ(Page().editor->textCursor().blockNumber(), 3);
    EXPECT_EQ(Ask(peer, "get 3"), "1234"); // the script before still answers

    // An edit applied keeps the registers and says so.
    ApplyScript(QString(kRegisters).replace("tostring(device.regs", "'v' .. tostring(device.regs"));
    EXPECT_EQ(Page().status->text(),
              "スクリプトを適用しました（デバイスの表と接続ごとの状態は引き継ぎました）");
    EXPECT_EQ(Ask(peer, "get 3"), "v1234");
}

TEST_F(ScriptWindowTest, ARunawayScriptLeavesTheWindowResponsiveAndTheOtherClientAnswered) {
    mainUi->rulesItem->trigger();
    ApplyScript(kRegisters);
    TestPeer other, runaway;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(other));
    ASSERT_TRUE(runaway.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return S().Peer(1).connected; }));
    for (const char* request : {"loop", "grow"}) {
        // While one client keeps asking for what never ends, a window timer fires, the script's
        // own timer goes on counting and the other client is answered.
        bool fired = false;
        QTimer::singleShot(50, windows->rulesForm, [&] { fired = true; });
        const uint64_t errorsBefore = S().script.errorCount;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fired && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(runaway.Send(std::string(request) + "\n"));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_TRUE(fired) << request;
        const std::string ticks = Ask(other, "ticks");
        EXPECT_GT(std::stoi(ticks.empty() ? "0" : ticks), 0) << request;
        EXPECT_EQ(Ask(other, "set 1 7"), "7") << request;
        ASSERT_TRUE(Until([&] { return S().script.errorCount > errorsBefore; }));
        const std::string last = S().script.errors.back();
        EXPECT_EQ(last.rfind(std::string("loop") == request ? "script:10: " : "script:11: ", 0), 0u) << last;
    }
    // The page shows the running script's errors while it is shown.
    auto* tabs = windows->rulesForm->findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(Until([&] { return Page().errors->toPlainText().contains("not enough memory"); }));
    EXPECT_TRUE(Page().errors->toPlainText().contains("script:10: 時間の上限を超えたため中断しました"));
}

TEST_F(ScriptWindowTest, TheDeviceStateWindowShowsTheTablesLiveAndATypedValueIsTheNextRead) {
    mainUi->deviceStateItem->trigger();
    const TDeviceStateForm::Controls& state = windows->deviceStateForm->TestControls();
    ASSERT_TRUE(windows->deviceStateForm->isVisible());
    EXPECT_EQ(state.status->text(), "デバイススクリプトが適用されていません");
    mainUi->rulesItem->trigger();
    ApplyScript(kRegisters);
    ASSERT_TRUE(Until([&] { return state.tables->count() == 1; }));
    EXPECT_EQ(state.tables->item(0)->text(), "保持レジスタ（0～7）");
    QAbstractItemModel* model = state.values->model();
    ASSERT_EQ(model->rowCount(), 8);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "値（u16）");

    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    Ask(peer, "set 2 500");
    ASSERT_TRUE(Until([&] { return model->index(2, 1).data().toString() == "500"; })); // live

    // Typed into the cell's editor, as a user does.
    const QModelIndex cell = model->index(5, 1);
    state.values->setCurrentIndex(cell);
    state.values->edit(cell);
    auto* editor = state.values->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "4321");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(Ask(peer, "get 5"), "4321");
    // A value the format cannot hold is refused with its reason; the register keeps its value.
    EXPECT_FALSE(model->setData(cell, "70000"));
    EXPECT_EQ(state.status->text(), "値は0～65535の整数で入力してください");
    EXPECT_EQ(Ask(peer, "get 5"), "4321");
}

TEST_F(ScriptWindowTest, AProjectKeepsTheScriptAndLoadsItIntoThePage) {
    mainUi->rulesItem->trigger();
    ApplyScript(kRegisters);
    QTemporaryDir dir;
    const QString path = dir.filePath("device.qrp");
    form->fileDialog = [&](const FileDialogRequest&) { return path; };
    mainUi->N15->trigger(); // プロジェクト保存
    StartWindows();
    form->fileDialog = [&](const FileDialogRequest&) { return path; };
    EXPECT_FALSE(DeviceScriptActive(S()));
    mainUi->N16->trigger(); // プロジェクト読込
    EXPECT_EQ(Page().editor->toPlainText(), kRegisters);
    EXPECT_TRUE(DeviceScriptActive(S()));
}

TEST_F(ScriptWindowTest, ScriptOnTheCommandLineIsAppliedOverTheProjectsAndShownOnThePage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("device.lua");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kRegisters);
    file.close();
    CommandLine cl;
    cl.script = path;
    form->StartFromCommandLine(cl);
    EXPECT_TRUE(DeviceScriptActive(S()));
    EXPECT_EQ(Page().editor->toPlainText(), kRegisters);
    EXPECT_FALSE(Page().applyButton->isEnabled());

    // One that does not compile: the page shows it with its mistake, the device before goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("x = 1\nfunction on_data(c, b)\n  c:send('x'\nend\n");
    file.close();
    form->StartFromCommandLine(cl);
    EXPECT_TRUE(Page().status->text().startsWith("script:4:")) << Page().status->text().toStdString();
    ASSERT_EQ(Page().editor->extraSelections().size(), 1);
    EXPECT_EQ(Page().editor->extraSelections()[0].cursor.blockNumber(), 3);
    EXPECT_TRUE(DeviceScriptActive(S()));
}

} // namespace
