// The shared address and port boxes: trimming, the exit rule, history and the port's keys.
#include "widgets/addressBox.h"
#include "widgets/numberBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

TEST(TrimBlanksAndControls, TrimsOnlyBlanksAndControlsAtTheEnds) {
    const struct {
        QString in, out;
    } cases[] = {
        {"  host  ", "host"},
        {QString(QChar(1)) + "a b" + QChar(0x1F), "a b"},  // control characters other than whitespace
        {QString("\t\r\nx\x7F"), "x"},
        {QString(QChar(0x3000)) + "x" + QChar(0x3000), QString(QChar(0x3000)) + "x" + QChar(0x3000)}, // ideographic space stays
        {QString(QChar(0x85)) + "y", "y"},                   // C1 control
        {"a\x01" "b", "a\x01" "b"},                           // inside the text it stays
        {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimBlanksAndControls(c.in), c.out) << c.in.toStdString();
}

TEST(AddressBox, ExitKeepsEachTextOnceAndAddressesInTheHistory) {
    QStringList history;
    AddressBox box(AddressBox::Kind::Address);
    box.SetHistory(&history);
    for (const char* typed : {" 10.0.0.1 ", "10.0.0.1", "", ""}) {
        box.setEditText(typed);
        box.ApplyExit();
    }
    EXPECT_EQ(box.count(), 2); // "10.0.0.1" and the empty text, once each
    EXPECT_EQ(box.itemText(0), "10.0.0.1");
    EXPECT_EQ(history, QStringList{"10.0.0.1"});

    box.clear();
    box.setEditText("typed");
    box.AppendKeepingText(history);
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.itemText(0), "10.0.0.1");
    EXPECT_EQ(box.currentText(), "typed");
}

TEST(AddressBox, PortTakesDigitsAndControlKeysAndEnterAppliesTheExitRule) {
    AddressBox box(AddressBox::Kind::Port);
    box.show();
    box.lineEdit()->setFocus();
    QTest::keyClicks(box.lineEdit(), "1a2 3-");
    EXPECT_EQ(box.currentText(), "123");
    QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.itemText(0), "12");
}

TEST(NumberBox, TakesDigitsOnlyAndRunsItsExitRuleOnEnter) {
    NumberBox box;
    int exits = 0;
    box.onExit = [&] { ++exits; };
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, "5x0-0");
    EXPECT_EQ(box.text(), "500");
    QTest::keyClick(&box, Qt::Key_Enter);
    EXPECT_EQ(exits, 1);
}

// Keys as a user types them arrive at the combo box, which hands them to its line edit
// directly: the rules must hold on that road too.
TEST(AddressBox, TypedKeysThroughTheComboBoxFollowTheRules) {
    const struct {
        AddressBox::Kind kind;
        const char* typed;
        QString kept;
        QStringList history;
    } cases[] = {
        {AddressBox::Kind::Port, "12ab-3", "123", {}},
        {AddressBox::Kind::Port, " 80 ", "80", {}},
        {AddressBox::Kind::Address, "  10.0.0.7 ", "10.0.0.7", {"10.0.0.7"}},
        {AddressBox::Kind::Address, "host-1", "host-1", {"host-1"}},
    };
    for (const auto& c : cases) {
        for (bool enter : {true, false}) {
            QStringList history;
            QWidget window;
            auto* box = new AddressBox(c.kind, &window);
            auto* other = new QLineEdit(&window);
            box->SetHistory(&history);
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(box);
            layout->addWidget(other);
            window.show();
            QApplication::setActiveWindow(&window);
            box->setFocus();
            QTest::keyClicks(box, c.typed);
            if (enter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                other->setFocus(); // leaving the box applies the same rule
            EXPECT_EQ(box->currentText(), c.kept) << c.typed << enter;
            ASSERT_EQ(box->count(), 1) << c.typed << enter;
            EXPECT_EQ(box->itemText(0), c.kept) << c.typed << enter;
            EXPECT_EQ(history, c.history) << c.typed << enter;
        }
    }
}

TEST(AddressBox, PastedTextInThePortBoxFollowsItsRule) {
    AddressBox box(AddressBox::Kind::Port);
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, "80");
    // A paste inserts as the line edit's insert does.
    for (const char* pasted : {"12ab-3", " 5", "x"}) {
        box.lineEdit()->insert(QString::fromLatin1(pasted));
        EXPECT_EQ(box.currentText(), "80") << pasted;
    }
    box.lineEdit()->insert("1");
    EXPECT_EQ(box.currentText(), "801");
    AddressBox address(AddressBox::Kind::Address);
    address.lineEdit()->insert("host-1 ");
    EXPECT_EQ(address.currentText(), "host-1 "); // the address box takes any text
}
