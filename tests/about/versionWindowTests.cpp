// The about box: its texts and layout, the two links and closing.
#include "about/versionWindow.h"
#include "platform/qtPlatform.h"
#include "support/waitFor.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what would have been handed to the desktop instead of opening it.
class ShellRecorder {
public:
    // The opener keeps a pointer to this object, so the recorder must stay where it was built for
    // as long as the opener is set. Returning true reports to the caller that the address was
    // opened.
    ShellRecorder() {
        platform::SetShellOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    // Clears the opener so that a later test cannot call into a recorder that is gone.
    ~ShellRecorder() { platform::SetShellOpener({}); }
    std::vector<QUrl> opened;
};

class VersionFormTest : public ::testing::Test {
protected:
    // Declared before the form, so it is built first and destroyed last, and the opener is in
    // place for the form's whole life.
    ShellRecorder shell;
    TVersionForm form{QStringLiteral("/opt/quarlen/bin/quarlen")};
};

TEST_F(VersionFormTest, CaptionSizeAndFont) {
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("バージョン情報"));
    EXPECT_EQ(form.size(), QSize(335, 213));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the border is fixed";
    EXPECT_EQ(form.font().pointSizeF(), 8.0);
    EXPECT_FALSE(form.isVisible()) << "created hidden";
}

TEST_F(VersionFormTest, LabelsShowTheVersionTexts) {
    const QString version = QStringLiteral(QUARLEN_TEST_VERSION);
    EXPECT_EQ(form.Label1->text(), QString::fromUtf8("TCP/IP通信デバッガ"));
    EXPECT_EQ(form.Label2->text(), "Quarlen");
    EXPECT_EQ(form.Label3->text(), "Version " + version);
    EXPECT_EQ(form.Label4->text(), "File Version " + version);
    EXPECT_EQ(form.Label5->text(), BuildStatusText(BuildDate(), BuildTime()));
    EXPECT_EQ(form.Label6->text(), "Copyright (C) 2024 Hollowfen");
    EXPECT_EQ(form.Label7->text(), QString::fromLatin1(MakerWebAddress()));
    EXPECT_EQ(form.Label7->isVisibleTo(&form), *MakerWebAddress() != 0) << "no placeholder link";
    EXPECT_EQ(form.Label8->text(), "Mail to Hollowfen");
    EXPECT_EQ(form.Label9->text(), "Debug Build");
    EXPECT_EQ(form.Button1->text(), "OK");
    EXPECT_TRUE(form.GroupBox1->title().isEmpty());
}

TEST_F(VersionFormTest, MissingVersionTextsLeaveTheFixedWords) {
    form.ShowVersionInfo(FILEVERSION_INFO{});
    EXPECT_EQ(form.Label3->text(), "Version ");
    EXPECT_EQ(form.Label4->text(), "File Version ");
    EXPECT_EQ(form.Label6->text(), "");
    EXPECT_EQ(form.Label5->text(), BuildStatusText(BuildDate(), BuildTime())) << "the stamp stays";
    form.FillVersionTexts();
    EXPECT_EQ(form.Label3->text(), "Version " QUARLEN_TEST_VERSION);
}

// Positions are relative to the parent widget, so the same numbers mean different places under
// different parents: Label1 at (96, 8) in the group box, which itself sits at (8, 8), is at (104,
// 16) in the form. That is why each row names the parent and checks it along with the position.
TEST_F(VersionFormTest, ControlsSitWhereTheLayoutPutsThem) {
    struct Place {
        QWidget* w;
        QWidget* parent;
        QPoint pos;
    };
    const Place places[] = {
        {form.GroupBox1, &form, {8, 8}},         {form.Image1, form.GroupBox1, {8, 8}},
        {form.Label1, form.GroupBox1, {96, 8}},  {form.Label2, form.GroupBox1, {96, 31}},
        {form.Label3, form.GroupBox1, {96, 50}}, {form.Label4, form.GroupBox1, {32, 78}},
        {form.Label5, form.GroupBox1, {32, 97}}, {form.Label9, form.GroupBox1, {260, 97}},
        {form.Label6, &form, {8, 135}},          {form.Label7, &form, {16, 167}},
        {form.Label8, &form, {16, 186}},         {form.Button1, &form, {252, 180}},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.w->parentWidget(), p.parent) << p.w->metaObject()->className();
        // The class name alone does not tell the labels apart, so the message adds the expected x
        // position.
        EXPECT_EQ(p.w->pos(), p.pos) << p.w->metaObject()->className() << " at " << p.pos.x();
    }
    EXPECT_EQ(form.GroupBox1->size(), QSize(319, 121));
    EXPECT_EQ(form.Image1->size(), QSize(64, 64));
    EXPECT_EQ(form.Label6->size(), QSize(319, 26));
    EXPECT_EQ(form.Button1->size(), QSize(75, 25));
}

TEST_F(VersionFormTest, FontsColoursAndTheHiddenDebugMark) {
    EXPECT_EQ(form.Label1->font().pixelSize(), 21);
    for (QLabel* l : {form.Label1, form.Label2}) {
        EXPECT_TRUE(l->font().bold());
        EXPECT_TRUE(l->font().italic());
    }
    EXPECT_FALSE(form.Label3->font().bold());
    EXPECT_TRUE(form.Label6->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(form.Label9->palette().color(QPalette::WindowText), QColor(Qt::red));
    for (QLabel* link : {form.Label7, form.Label8}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.Label9->isVisible()) << "nothing shows the debug mark";
    EXPECT_EQ(form.Label7->isVisible(), *MakerWebAddress() != 0) << "a link only to a site the build names";
    EXPECT_FALSE(form.Image1->pixmap().isNull());
    form.close();
}

// The site is the one the build was given (QUARLEN_HOMEPAGE); without one nothing opens.
TEST_F(VersionFormTest, WebLinkOpensTheSiteTheBuildNames) {
    form.OpenWebPage();
    if (*MakerWebAddress() == 0) {
        EXPECT_TRUE(shell.opened.empty());
        return;
    }
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0].toString(), QString::fromLatin1(MakerWebAddress()));
}

TEST_F(VersionFormTest, MailLinkHandsTheDatedAddressToTheShell) {
    // The form asks this function for the date, so replacing it gives the subject a fixed day.
    form.today = [] { return QDate(2024, 3, 7); };
    form.StartMail();
    ASSERT_EQ(shell.opened.size(), 1u);
    const QUrl& url = shell.opened[0];
    EXPECT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_EQ(url.toString(), "mailto:support@hollowfen.example ?subject=Ferrowind Support(2024/3/7)");
    // What the desktop's mail handler receives: the blanks percent-encoded.
    EXPECT_EQ(url.toEncoded(), "mailto:support@hollowfen.example%20?subject=Ferrowind%20Support(2024/3/7)");
    // The blank before the question mark does not hide the query: the part after it is still
    // recognised as one.
    EXPECT_EQ(url.query(), "subject=Ferrowind Support(2024/3/7)");
}

TEST_F(VersionFormTest, ClickingTheLinkLabelsRunsTheirHandlers) {
    form.today = [] { return QDate(2024, 3, 7); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.Label7, Qt::LeftButton);
    QTest::mouseClick(form.Label8, Qt::RightButton); // not a click on the link
    QTest::mouseClick(form.Label8, Qt::LeftButton);
    // The web link opens what the build was given, and nothing when it was given none.
    const bool web = *MakerWebAddress() != 0;
    ASSERT_EQ(shell.opened.size(), web ? 2u : 1u);
    if (web)
        EXPECT_EQ(shell.opened[0].toString(), QString::fromLatin1(MakerWebAddress()));
    EXPECT_EQ(shell.opened.back().scheme(), "mailto");
    QTest::mouseClick(form.Label6, Qt::LeftButton); // the copyright is no link
    EXPECT_EQ(shell.opened.size(), web ? 2u : 1u);
    form.close();
}

// The second round shows that closing only hides the dialog: the same object opens again and OK
// still works. Opening resets the result, so the accepted value in round two comes from the second
// click.
TEST_F(VersionFormTest, OkClosesTheDialogAndItCanBeShownAgain) {
    for (int round = 0; round < 2; ++round) {
        form.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return !form.isVisible(); }));
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    // OK must not run either of the link handlers.
    EXPECT_TRUE(shell.opened.empty());
}

TEST(VersionFormPlacement, CentredOnTheMainWindow) {
    QWidget main;
    // The centre is at about (360, 265), and a form of 335 by 213 around it stays well within the
    // screen, so no screen edge pushes it off centre.
    main.setGeometry(60, 40, 600, 450); // inside the 800 x 600 offscreen screen
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    TVersionForm form(QString(), &main);
    form.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint offset = form.frameGeometry().center() - main.frameGeometry().center();
    // The length is the sum of the horizontal and vertical offsets, and 4 pixels leave room for
    // rounding and window frames.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    // Accept is called directly and the dialog has to be hidden by the time it returns, without
    // waiting.
    form.Accept();
    EXPECT_FALSE(form.isVisible());
}

} // namespace
