#include "log/logWindow.h"

#include "support/waitFor.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kRowWidth = 600;
constexpr int kRowHeight = 16;

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogSources s;
        s.isServerMode = [this] { return serverMode; };
        s.addressText = [this] { return address; };
        s.peerAddress = [this](int ch) {
            peerAsked = ch;
            return QStringLiteral("192.168.0.10");
        };
        s.closed = [this] { ++closedCalls; };
        form.SetSources(std::move(s));
    }

    void Receive(int32_t channel, const std::string& bytes, uint32_t type = LOG_RECEIVE) {
        form.AddLog(type, channel, static_cast<int32_t>(bytes.size()),
                    reinterpret_cast<const uint8_t*>(bytes.data()));
    }
    int Rows() const { return form.ListBox1->model()->rowCount(); }

    QImage Render(int index, bool focused = false, bool selected = false) const {
        QImage img(kRowWidth, kRowHeight, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        form.ListBox1DrawItem(p, index, QRect(0, 0, kRowWidth, kRowHeight), focused, selected);
        return img;
    }
    // Pixels of exactly this colour inside [x0, x1).
    static int Count(const QImage& img, QColor c, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                n += img.pixelColor(x, y) == c;
        return n;
    }
    // Glyphs without antialiasing, so text pixels have exactly the pen colour.
    void PlainGlyphs() {
        QFont f = form.ListBox1->font();
        f.setStyleStrategy(QFont::NoAntialias);
        form.ListBox1->setFont(f);
    }

    TLogForm form;
    bool serverMode = false;
    QString address = QStringLiteral("device.example");
    int peerAsked = -100;
    int closedCalls = 0;
};

} // namespace

TEST_F(LogWindowTest, Layout) {
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("通信ログ"));
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.isVisible());
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    EXPECT_EQ(form.size(), QSize(429, 568));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 568 - 40, 429, 40));
    EXPECT_EQ(form.Button1->text(), QString::fromUtf8("ログクリア"));
    EXPECT_EQ(form.Button1->geometry(), QRect(8, 6, 75, 25));
    EXPECT_EQ(form.ListBox1->geometry(), QRect(0, 0, 429, 568 - 40));
    EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(form.ListBox1->uniformItemSizes());
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    Receive(0, "A");
    QApplication::processEvents();
    const QRect item = form.ListBox1->visualRect(form.ListBox1->model()->index(0, 0));
    EXPECT_EQ(item.height(), kRowHeight);
    EXPECT_EQ(item.width(), form.ListBox1->viewport()->width()); // the character column reaches the edge
}

TEST_F(LogWindowTest, AddLogTakesSourcesAtTheMomentOfTheCall) {
    form.AddLog(LOG_START, -1, 0, nullptr);
    serverMode = true;
    form.AddLog(LOG_START, -1, 0, nullptr);
    form.AddLog(LOG_CLIENT_OUT, 7, 0, nullptr);
    ASSERT_EQ(form.Records().size(), 3u);
    EXPECT_EQ(form.Records()[0].text, address);
    EXPECT_EQ(form.Records()[0].channel, -1);
    EXPECT_EQ(form.Records()[1].text, QString::fromUtf8("サーバモード"));
    EXPECT_EQ(form.Records()[2].text, QStringLiteral("192.168.0.10"));
    EXPECT_EQ(form.Records()[2].channel, 7);
    EXPECT_EQ(peerAsked, 7);
    EXPECT_EQ(Rows(), 3);
    // The time stamp is "hh:nn:ss.zzz".
    EXPECT_TRUE(QTime::fromString(form.Records()[0].time, QStringLiteral("hh:mm:ss.zzz")).isValid());

    form.AddLog(9, 0, 0, nullptr);
    Receive(0, "");
    EXPECT_EQ(form.Records().size(), 3u);
    EXPECT_EQ(Rows(), 3);
}

TEST_F(LogWindowTest, WorksWithoutSources) {
    TLogForm bare;
    bare.AddLog(LOG_START, -1, 0, nullptr);
    bare.AddLog(LOG_CLIENT_IN, 2, 0, nullptr);
    ASSERT_EQ(bare.Records().size(), 2u);
    EXPECT_TRUE(bare.Records()[0].text.isEmpty());
    bare.show();
    bare.close();
}

TEST_F(LogWindowTest, ClearThenTheNextEventIsTheFirstLine) {
    form.show();
    Receive(1, std::string(40, 'x'));
    form.ListBox1->setCurrentIndex(form.ListBox1->model()->index(2, 0));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.Records().empty());
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(form.ListBox1->selectionModel()->selectedIndexes().isEmpty());

    form.AddLog(LOG_STOP, -1, 0, nullptr);
    ASSERT_EQ(form.Records().size(), 1u);
    EXPECT_EQ(form.Records()[0].type, uint32_t(LOG_STOP));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Render(0).pixelColor(kRowWidth - 2, kRowHeight / 2), QColor(255, 255, 255));
}

TEST_F(LogWindowTest, CloseHidesKeepsRecordsAndTellsTheMainWindow) {
    form.show();
    Receive(3, "hello");
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(form.Records().size(), 1u);

    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(form.Records()[0].ascii, QStringLiteral("hello"));
    Receive(3, "again");
    EXPECT_EQ(Rows(), 2);
}

TEST_F(LogWindowTest, AppendingKeepsScrollPositionAndSelection) {
    form.show();
    for (int i = 0; i < 200; ++i)
        Receive(i % 10, "0123456789abcdef");
    QApplication::processEvents();
    QScrollBar* bar = form.ListBox1->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 50);
    const QModelIndex picked = form.ListBox1->model()->index(30, 0);
    form.ListBox1->setCurrentIndex(picked);
    bar->setValue(20);
    QApplication::processEvents();
    const int value = bar->value();

    for (int i = 0; i < 50; ++i)
        Receive(1, std::string(33, 'z'));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), value);
    EXPECT_EQ(form.ListBox1->currentIndex().row(), 30);
    const auto selected = form.ListBox1->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 30);
}

TEST_F(LogWindowTest, BackgroundFillsTheWholeItem) {
    Receive(-1, "ABC");
    form.AddLog(LOG_SEND, 2, 3, reinterpret_cast<const uint8_t*>("xyz"));
    form.AddLog(LOG_ERROR, -1, 0, nullptr);
    form.AddLog(LOG_CLIENT_IN, 4, 0, nullptr);
    form.AddLog(LOG_SERVER_LOST, -1, 0, nullptr);
    form.AddLog(LOG_START, -1, 0, nullptr);
    const QColor expected[] = {QColor(255, 251, 240), QColor(255, 251, 240), QColor(255, 0, 0),
                               QColor(255, 255, 0),   QColor(255, 255, 0),   QColor(255, 255, 255)};
    for (int i = 0; i < 6; ++i) {
        for (bool selected : {false, true}) {
            QImage img = Render(i, false, selected);
            // Away from any text: the bottom row and the far right, and both corners.
            EXPECT_EQ(img.pixelColor(kRowWidth - 2, kRowHeight / 2), expected[i]) << i;
            EXPECT_EQ(img.pixelColor(0, kRowHeight - 1), expected[i]) << i;
            EXPECT_EQ(img.pixelColor(kRowWidth - 1, 0), expected[i]) << i;
        }
    }
}

TEST_F(LogWindowTest, TextColoursAndColumns) {
    PlainGlyphs();
    const QColor steel(70, 130, 180), darkRed(139, 0, 0);
    QPalette pal = form.ListBox1->palette();
    const QColor normal(10, 20, 30), highlighted(200, 0, 200);
    pal.setColor(QPalette::Text, normal);
    pal.setColor(QPalette::HighlightedText, highlighted);
    form.ListBox1->setPalette(pal);

    Receive(5, "AB");
    form.AddLog(LOG_SEND, -1, 1, reinterpret_cast<const uint8_t*>("x"));
    form.AddLog(LOG_ERROR, -1, 0, nullptr);
    form.AddLog(LOG_START, -1, 0, nullptr);

    QImage rx = Render(0);
    EXPECT_GT(Count(rx, steel, 0, kLogColumnChannel), 0);                        // time
    EXPECT_GT(Count(rx, steel, kLogColumnChannel, kLogColumnEvent), 0);          // "ch: 5"
    EXPECT_GT(Count(rx, steel, kLogColumnEvent, kLogColumnAscii), 0);            // "41 42 "
    EXPECT_GT(Count(rx, steel, kLogColumnAscii, kRowWidth), 0);                  // "AB"
    EXPECT_GT(Count(Render(0, false, true), steel, 0, kRowWidth), 0);            // fixed colour when selected
    EXPECT_GT(Count(Render(1), darkRed, kLogColumnChannel, kLogColumnEvent), 0); // " -- "

    // The error line keeps the list's colours, which follow the selection.
    EXPECT_GT(Count(Render(2), normal, kLogColumnEvent, kLogColumnAscii), 0);
    EXPECT_EQ(Count(Render(2), highlighted, 0, kRowWidth), 0);
    EXPECT_GT(Count(Render(2, false, true), highlighted, kLogColumnEvent, kLogColumnAscii), 0);
    EXPECT_EQ(Count(Render(2, false, true), normal, 0, kRowWidth), 0);

    // A start line has no channel and no characters.
    QImage start = Render(3);
    EXPECT_EQ(Count(start, normal, kLogColumnChannel, kLogColumnEvent), 0);
    EXPECT_EQ(Count(start, normal, kLogColumnAscii, kRowWidth), 0);
}

TEST_F(LogWindowTest, LongTextIsCutAtItsColumnEdge) {
    PlainGlyphs();
    // A full hex dump is wider than the event column; with a leading zero the characters are empty,
    // so nothing may be painted right of the event column.
    std::string bytes(16, '\x88');
    bytes[0] = '\0';
    Receive(12, bytes);
    ASSERT_TRUE(form.Records()[0].ascii.isEmpty());
    ASSERT_GT(QFontMetrics(form.ListBox1->font()).horizontalAdvance(form.Records()[0].text),
              kLogColumnAscii - kLogColumnEvent);
    QImage img = Render(0);
    const QColor steel(70, 130, 180);
    EXPECT_GT(Count(img, steel, kLogColumnAscii - 20, kLogColumnAscii), 0);
    EXPECT_EQ(Count(img, steel, kLogColumnAscii, kRowWidth), 0);
    EXPECT_EQ(Count(img, QColor(255, 251, 240), kLogColumnAscii, kRowWidth),
              (kRowWidth - kLogColumnAscii) * 16);
}

TEST_F(LogWindowTest, FocusRectangleOnlyWhenFocused) {
    form.AddLog(LOG_START, -1, 0, nullptr);
    const QColor white(255, 255, 255);
    QImage plain = Render(0, false);
    QImage focused = Render(0, true);
    auto bottomRowInk = [&](const QImage& img) {
        int n = 0;
        for (int x = 0; x < kRowWidth; ++x)
            n += img.pixelColor(x, kRowHeight - 1) != white;
        return n;
    };
    EXPECT_EQ(bottomRowInk(plain), 0);
    EXPECT_GT(bottomRowInk(focused), kRowWidth / 4);
}

TEST_F(LogWindowTest, ListDrawsThroughTheSameRoutine) {
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    Receive(0, "A");
    form.AddLog(LOG_ERROR, -1, 0, nullptr);
    QApplication::processEvents();
    QImage shot = form.ListBox1->viewport()->grab().toImage();
    const int right = form.ListBox1->viewport()->width() - 3;
    EXPECT_EQ(shot.pixelColor(right, kRowHeight / 2), QColor(255, 251, 240));
    EXPECT_EQ(shot.pixelColor(right, kRowHeight + kRowHeight / 2), QColor(255, 0, 0));
}

TEST_F(LogWindowTest, HundredThousandRecordsAreViewedNotCopied) {
    form.show();
    std::vector<uint8_t> block(16 * 100000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>('A' + i % 26);
    form.AddLog(LOG_RECEIVE, 1, static_cast<int32_t>(block.size()), block.data());
    for (int i = 0; i < 10; ++i)
        Receive(2, "tail");
    QApplication::processEvents();
    ASSERT_EQ(form.Records().size(), 100010u);
    EXPECT_EQ(Rows(), 100010);
    // Items hold no text of their own: the list reads the store through the model.
    QAbstractItemModel* model = form.ListBox1->model();
    EXPECT_FALSE(model->data(model->index(99999, 0), Qt::DisplayRole).isValid());
    QString chars;
    for (size_t i = 99999 * 16; i < 100000 * 16; ++i)
        chars.append(QChar(block[i]));
    EXPECT_EQ(form.Records()[99999].ascii, chars);

    form.ListBox1->scrollToBottom();
    QApplication::processEvents();
    QImage shot = form.ListBox1->viewport()->grab().toImage();
    // The last lines ("tail") are drawn: cream right of their short character column.
    const QRect last = form.ListBox1->visualRect(model->index(100009, 0));
    ASSERT_TRUE(form.ListBox1->viewport()->rect().contains(last));
    EXPECT_EQ(shot.pixelColor(last.right() - 2, last.center().y()), QColor(255, 251, 240));
}
