// The response rules window through its real widgets: a mistake shown at its field with its place,
// the preview, and "適用" handing the rules to the session, which then answers.
#include "appFixture.h"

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
    EXPECT_FALSE(C().matchError->isVisible());
    EXPECT_FALSE(C().answerError->isVisible());
    // The preview of a read of two registers echoes its identifier.
    C().sample->setText("12 34 00 00 00 06 01 03 00 00 00 02");
    EXPECT_EQ(C().preview->toPlainText().toStdString(),
              "ルール1: 12 34 00 00 00 07 01 03 04 00 2A 00 2A    .4........*.*");

    C().match->setText(R"((?? ??) 0G)");
    EXPECT_TRUE(C().matchError->isVisible());
    EXPECT_EQ(C().matchError->text(), "10文字目: 16進数字が必要です");
    EXPECT_TRUE(C().status->text().startsWith("誤りが1か所あります"));
    C().match->setText(R"((?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??))");
    C().answer->setText("$4");
    EXPECT_TRUE(C().answerError->isVisible());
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
    EXPECT_EQ(C().preview->toPlainText(), "ルール1: 53 49 4D 0A    SIM.");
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
    EXPECT_EQ(C().preview->toPlainText(), "ルール2: 53    S");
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

} // namespace
