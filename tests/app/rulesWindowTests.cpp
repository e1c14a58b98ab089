// The response rules window through its real widgets: a mistake shown at its field with its place,
// the preview, and "適用" handing the rules to the session, which then answers.
#include "appFixture.h"

#include "app/ruleField.h"
#include "app/rulesWindow.h"
#include "engine/ruleAnswers.h"
#include "platform/qtPlatform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class RulesWindowTest : public AppTest {
protected:
    TRulesForm& Form() { return *windows->rulesForm; }
    const TRulesForm::Controls& C() { return Form().TestControls(); }
};

TEST_F(RulesWindowTest, AMistakeIsShownAtItsFieldAndTheRulesRunOnlyOnceApplied) {
    mainUi->rulesItem->trigger();
    ASSERT_TRUE(Form().isVisible());
    C().add->click();
    C().kind->setCurrentIndex(0); // hex
    C().match->setText(R"((?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??))");
    C().answer->setText("$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}");
    EXPECT_TRUE(C().matchError->text().isEmpty());
    EXPECT_TRUE(C().answerError->text().isEmpty());
    // The preview of a read of two registers echoes its identifier.
    C().sample->setText("12 34 00 00 00 06 01 03 00 00 00 02");
    EXPECT_EQ(C().preview->toPlainText().toStdString(),
              "ルール1: 13バイト\n"
              "  0000  12 34 00 00 00 07 01 03 04 00 2A 00 2A           .4........*.*");

    C().match->setText(R"((?? ??) 0G)");
    EXPECT_EQ(C().matchError->text(), "10文字目: 16進数字が必要です");
    EXPECT_TRUE(C().status->text().startsWith("誤りが1か所あります"));
    C().match->setText(R"((?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??))");
    C().answer->setText("$4");
    EXPECT_FALSE(C().answerError->text().isEmpty());
    C().answer->setText("$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}");

    EXPECT_FALSE(S().rules.settings.on); // nothing runs before "適用"
    C().on->setChecked(true);
    C().applyButton->click();
    EXPECT_TRUE(S().rules.settings.on);
    ASSERT_EQ(S().rules.settings.rules.size(), 1u);
    EXPECT_NE(S().rules.compiled, nullptr);
    EXPECT_FALSE(C().applyButton->isEnabled());
}

TEST_F(RulesWindowTest, ALoadedProjectShowsItsRulesAndTheToolButtonOpensTheWindow) {
    rules::RuleSet set;
    set.on = true;
    rules::RuleSettings text;
    text.match = {rules::MatchKind::Text, "*IDN?\\n", true, true};
    text.answer = R"("SIM\n")";
    set.rules = {text};
    form->ShowResponseRules(set);
    mainUi->rulesButton->click();
    ASSERT_TRUE(Form().isVisible());
    ASSERT_EQ(C().list->count(), 1);
    EXPECT_EQ(C().list->item(0)->text(), "1: [テキスト] *IDN?\\n");
    EXPECT_TRUE(C().on->isChecked());
    EXPECT_EQ(C().kind->currentIndex(), 1);
    EXPECT_TRUE(C().ignoreCase->isChecked());
    C().sample->setText(R"("*idn?\r\nX\n")");
    EXPECT_EQ(C().preview->toPlainText(), "ルール1: 4バイト\n  0000  53 49 4D 0A                                      SIM.");
    EXPECT_EQ(S().rules.settings, set);
}

// Over UDP the sample is one datagram: a rule that would wait for bytes past it holds no other
// back. The window previews again when it is shown, after a change of transport.
TEST_F(RulesWindowTest, OverUdpTheSampleIsPreviewedAsOneDatagram) {
    rules::RuleSet set;
    set.on = true;
    rules::RuleSettings framed, single;
    framed.match = {rules::MatchKind::Hex, "01 (??) *$1"};
    framed.answer = "\"F\"";
    single.match = {rules::MatchKind::Hex, "01"};
    single.answer = "\"S\"";
    set.rules = {framed, single};
    form->ShowResponseRules(set);
    mainUi->rulesItem->trigger();
    C().sample->setText("01 05 AA");
    EXPECT_EQ(C().preview->toPlainText(), "（応答なし）"); // TCP: the first rule waits for 5 bytes
    Form().hide();
    S().SetUdp(true);
    mainUi->rulesItem->trigger();
    EXPECT_EQ(C().preview->toPlainText(), "ルール2: 1バイト\n  0000  53                                               S");
}

// The sample and its answers read as the data views do: the UI font has no Japanese glyphs, and
// its fallback would draw one line in two faces.
TEST_F(RulesWindowTest, TheSampleAndThePreviewUseTheDataViewsFixedFont) {
    const QFont fixed = platform::JapaneseFixedFont(12);
    for (const QWidget* w : {static_cast<const QWidget*>(C().sample), static_cast<const QWidget*>(C().preview)}) {
        EXPECT_EQ(w->font().family().toStdString(), fixed.family().toStdString());
        EXPECT_EQ(w->font().pixelSize(), 12);
    }
}

// The mistake's line keeps its room: typing a wrong match moves no field, so a click meant for
// the answer lands there. A rule just added is not shown wrong before it is typed into.
TEST_F(RulesWindowTest, TypingAMistakeMovesNoFieldAndANewRuleIsNotWrongYet) {
    mainUi->rulesItem->trigger();
    C().add->click();
    EXPECT_TRUE(C().matchError->text().isEmpty());
    EXPECT_EQ(C().list->item(0)->foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(C().status->text(), "ルール1件");
    C().match->setText("01");
    const QRect answerBefore = C().answer->geometry(), matchBefore = C().match->geometry();
    C().match->setFocus();
    C().match->moveCursor(QTextCursor::End);
    QTest::keyClick(C().match, Qt::Key_G);
    EXPECT_EQ(C().matchError->text(), "3文字目: 16進数字か「??」が必要です");
    EXPECT_EQ(C().list->item(0)->foreground().color(), QColor(0xc0, 0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(C().answer->geometry(), answerBefore);
    EXPECT_EQ(C().match->geometry(), matchBefore);
    // Enter types no line break into rule text.
    QTest::keyClick(C().match, Qt::Key_Return);
    EXPECT_EQ(C().match->text(), "01g");
}

// A テキスト rule answers text unless bytes are written, and a hex answer that does not read
// says how text is written.
TEST_F(RulesWindowTest, ATextRulesAnswerIsTextAndAHexOneSaysHowToWriteText) {
    mainUi->rulesItem->trigger();
    C().add->click();
    C().kind->setCurrentIndex(1);
    C().match->setText("ID?\\n");
    C().answer->setText("CAFE\\xFF");
    C().sample->setText("ID?\\n");
    EXPECT_EQ(C().preview->toPlainText(), "ルール1: 5バイト\n  0000  43 41 46 45 FF                                   CAFE?");
    C().kind->setCurrentIndex(0);
    C().match->setText("01");
    C().answer->setText("ACME,1\\r\\n");
    EXPECT_EQ(C().answerError->text(),
              "3文字目: 16進数字・\"文字列\"・$・<マーク>・{フィールド}のどれかが必要です（テキストは \"…\" で囲みます）");
}

// "適用" with a rule in error applies the others and marks it; the device is not silent.
TEST_F(RulesWindowTest, ApplyingWithAMistakeRunsTheOtherRulesAndSaysSo) {
    mainUi->rulesItem->trigger();
    C().on->setChecked(true);
    C().add->click();
    C().kind->setCurrentIndex(1);
    C().match->setText("A");
    C().answer->setText("\"unclosed");
    C().add->click();
    C().kind->setCurrentIndex(1);
    C().match->setText("B");
    C().answer->setText("fine");
    C().applyButton->click();
    ASSERT_EQ(S().rules.settings.rules.size(), 2u);
    ASSERT_NE(S().rules.compiled, nullptr);
    EXPECT_EQ(S().rules.compiled->Find(0), nullptr);
    EXPECT_NE(S().rules.compiled->Find(1), nullptr);
    EXPECT_EQ(C().status->text(), "誤りのある1か所を除いて適用しました（赤のルールは応答しません）");
    EXPECT_EQ(C().list->item(0)->foreground().color(), QColor(0xc0, 0, 0));
    EXPECT_EQ(C().list->item(1)->foreground().color(), QColor(0, 0, 0));
    EXPECT_FALSE(C().applyButton->isEnabled());
}

// Closing with edits not applied asks: キャンセル keeps the window, 破棄 shows the rules that
// run again, 適用 hands the edits over.
TEST_F(RulesWindowTest, ClosingWithUnappliedEditsAsksApplyDiscardOrCancel) {
    mainUi->rulesItem->trigger();
    Form().close();
    EXPECT_EQ(boxes.Count(), 0u) << "nothing to ask";
    mainUi->rulesItem->trigger();
    C().on->setChecked(true);
    C().add->click();
    C().match->setText("01");
    C().answer->setText("02");

    boxes.QueueAnswer(platform::BoxAnswer::Cancel);
    EXPECT_FALSE(Form().close());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "応答ルール");
    EXPECT_EQ(boxes.Last().text, "適用していない変更があります。\n適用しますか？");
    EXPECT_EQ(boxes.Last().buttons, platform::BoxButtons::ApplyDiscardCancel);
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(C().list->count(), 1);

    boxes.QueueAnswer(platform::BoxAnswer::Discard);
    EXPECT_TRUE(Form().close());
    EXPECT_FALSE(S().rules.settings.on);
    EXPECT_EQ(C().list->count(), 0);
    EXPECT_FALSE(C().on->isChecked()) << "the window shows what runs";

    mainUi->rulesItem->trigger();
    C().on->setChecked(true);
    boxes.QueueAnswer(platform::BoxAnswer::Apply);
    EXPECT_TRUE(Form().close());
    EXPECT_TRUE(S().rules.settings.on);
    EXPECT_EQ(boxes.Count(), 3u);
}

// The preview reads its bytes in the project's code page, as the log does.
TEST_F(RulesWindowTest, ThePreviewReadsTextInTheChosenCodePage) {
    mainUi->rulesItem->trigger();
    C().add->click();
    C().kind->setCurrentIndex(1);
    C().match->setText("T?");
    C().answer->setText("温度=25℃");
    C().sample->setText("T?");
    EXPECT_EQ(C().preview->toPlainText(),
              "ルール1: 9バイト\n  0000  89 B7 93 78 3D 32 35 81 8E                       温度=25℃");
    SetTextCode(S(), platform::TextCode::Utf8);
    C().sample->setText("T? ");
    EXPECT_EQ(C().preview->toPlainText(),
              "ルール1: 12バイト\n  0000  E6 B8 A9 E5 BA A6 3D 32 35 E2 84 83              温度=25℃");
}

} // namespace
