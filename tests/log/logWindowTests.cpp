#include "log/logWindow.h"

#include "log/logCsv.h"

#include "support/boxRecorder.h"
#include "support/testFiles.h"
#include "support/waitFor.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QImage>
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
        form.SetClosedHandler([this] { ++closedCalls; });
    }

    // Events as the engine reports them to the model.
    void Receive(int32_t channel, const std::string& bytes, uint32_t type = LOG_RECEIVE) {
        model.Add(LogEntry::Traffic(type, channel, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size())));
    }
    void Event(uint32_t type) { model.Add(LogEntry::Connection(type, LogSourceText(serverMode, address))); }
    void Client(uint32_t type, int32_t channel) {
        model.Add(LogEntry::Client(type, channel, QStringLiteral("192.168.0.10")));
    }
    int Rows() const { return form.ListBox1->RowCount(); }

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

    LogModel model;
    TLogForm form{model};
    bool serverMode = false;
    QString address = QStringLiteral("device.example");
    int closedCalls = 0;
};

} // namespace

TEST_F(LogWindowTest, Layout) {
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("通信ログ"));
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.isVisible());
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    // At least the classic 429 x 568, wide enough for a full row of 16 hex bytes and its 16
    // characters in the list's font.
    const int width = form.width();
    EXPECT_GE(width, 429);
    EXPECT_EQ(form.height(), 568);
    const TLogForm::Columns& c = form.ColumnEdges();
    EXPECT_GE(c.channel, kLogColumnChannel);
    EXPECT_GE(c.event, kLogColumnEvent);
    EXPECT_GE(c.ascii, kLogColumnAscii);
    const QFontMetrics list(form.ListBox1->font());
    EXPECT_LE(list.horizontalAdvance(QStringLiteral("FF ").repeated(16).trimmed()), c.ascii - c.event);
    EXPECT_LE(list.horizontalAdvance(QStringLiteral("12:34:56.789")), c.channel);
    EXPECT_GE(form.ListBox1->viewport()->width() - c.ascii, list.horizontalAdvance(QStringLiteral("HTTP/1.1 200 OK.")));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 568 - 40, width, 40));
    EXPECT_EQ(form.Button1->text(), QString::fromUtf8("ログクリア"));
    EXPECT_EQ(form.Button1->geometry(), QRect(8, 6, 75, 25));
    EXPECT_EQ(form.Button2->text(), QString::fromUtf8("ログ保存"));
    EXPECT_EQ(form.Button2->parentWidget(), form.Panel1);
    EXPECT_EQ(form.Button2->geometry(), QRect(91, 6, 75, 25));
    // The caption fits with room to spare, as "ログクリア" does.
    const QFontMetrics metrics(form.Button2->font());
    EXPECT_LE(metrics.horizontalAdvance(form.Button2->text()), metrics.horizontalAdvance(form.Button1->text()));
    EXPECT_EQ(form.ListBox1->geometry(), QRect(0, 0, width, 568 - 40));
    // The least size cuts no button.
    EXPECT_GE(form.minimumWidth(), form.Button2->geometry().right() + 1);
    EXPECT_GT(form.minimumHeight(), form.Panel1->height());
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    Receive(0, "A");
    QApplication::processEvents();
    const QRect item = form.ListBox1->RowRect(0);
    EXPECT_EQ(item.topLeft(), QPoint(0, 0));
    EXPECT_EQ(item.height(), kRowHeight);
    EXPECT_EQ(item.width(), form.ListBox1->viewport()->width()); // the character column reaches the edge
}

TEST_F(LogWindowTest, TheListHasARowPerRecordOfTheModel) {
    Event(LOG_START);
    serverMode = true;
    Event(LOG_START);
    Client(LOG_CLIENT_OUT, 7);
    ASSERT_EQ(form.Records().size(), 3u);
    EXPECT_EQ(form.Records()[0].text, address);
    EXPECT_EQ(form.Records()[1].text, QString::fromUtf8("サーバモード"));
    EXPECT_EQ(form.Records()[2].text, QStringLiteral("192.168.0.10"));
    EXPECT_EQ(form.Records()[2].channel, 7);
    EXPECT_EQ(Rows(), 3);

    // What the model ignores makes no row.
    model.Add(LogEntry::Connection(9, QString()));
    Receive(0, "");
    EXPECT_EQ(form.Records().size(), 3u);
    EXPECT_EQ(Rows(), 3);

    // A window opened over a model that holds records lists them.
    TLogForm second(model);
    EXPECT_EQ(second.ListBox1->RowCount(), 3);
    model.AddNotice(QStringLiteral("n"));
    EXPECT_EQ(second.ListBox1->RowCount(), 4);
    EXPECT_EQ(Rows(), 4);
}

TEST_F(LogWindowTest, WorksWithoutAClosedHandler) {
    LogModel other;
    TLogForm bare(other);
    other.Add(LogEntry::Connection(LOG_START, QString()));
    other.Add(LogEntry::Client(LOG_CLIENT_IN, 2, QString()));
    ASSERT_EQ(bare.Records().size(), 2u);
    EXPECT_TRUE(bare.Records()[0].text.isEmpty());
    bare.show();
    bare.close();
}

TEST_F(LogWindowTest, ClearThenTheNextEventIsTheFirstLine) {
    form.show();
    Receive(1, std::string(40, 'x'));
    form.ListBox1->SetCurrentRow(2);
    ASSERT_EQ(form.ListBox1->CurrentRow(), 2);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.Records().empty());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(form.ListBox1->CurrentRow(), -1);
    EXPECT_FALSE(form.ListBox1->IsSelected(2));
    EXPECT_EQ(form.ListBox1->TopRow(), 0);
    EXPECT_EQ(form.ListBox1->verticalScrollBar()->maximum(), 0);

    Event(LOG_STOP);
    ASSERT_EQ(form.Records().size(), 1u);
    EXPECT_EQ(form.Records()[0].type, uint32_t(LOG_STOP));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Render(0).pixelColor(kRowWidth - 2, kRowHeight / 2), QColor(255, 255, 255));
}

TEST_F(LogWindowTest, CloseHidesKeepsRecordsAndTellsTheMainWindow) {
    EXPECT_FALSE(model.IsRecording()); // hidden: the engine builds no events
    form.show();
    EXPECT_TRUE(model.IsRecording());
    Receive(3, "hello");
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(model.IsRecording());
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(form.Records().size(), 1u);

    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    EXPECT_TRUE(model.IsRecording());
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
    LogListBox* list = form.ListBox1;
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 50);
    list->SetCurrentRow(30);
    list->SetTopRow(20);
    QApplication::processEvents();
    ASSERT_EQ(bar->value(), 20);

    for (int i = 0; i < 50; ++i)
        Receive(1, std::string(33, 'z')); // three records each
    EXPECT_EQ(Rows(), 350); // the rows count at once, the range once the event loop turns
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 350 - list->PageRows());
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(list->TopRow(), 20);
    EXPECT_EQ(list->CurrentRow(), 30);
    EXPECT_TRUE(list->IsSelected(30));
    EXPECT_FALSE(list->IsSelected(349));

    // Scrolled to the end, the view follows the new lines, one call or many records at a time;
    // scrolled up again, it stays.
    list->ScrollToBottom();
    const int bottom = list->TopRow();
    EXPECT_EQ(bottom, 350 - list->PageRows());
    Receive(2, "more");
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), bottom + 1);
    EXPECT_TRUE(WaitFor([&] { return list->TopRow() == bottom + 1; }));
    // Many calls between two moves of the view: it still ends at the end.
    Receive(3, std::string(100, 'w')); // seven records
    Receive(3, "x");
    EXPECT_TRUE(WaitFor([&] { return list->TopRow() == bottom + 9; }));
    EXPECT_EQ(list->TopRow(), bar->maximum());
    EXPECT_EQ(list->CurrentRow(), 30);
    // Scrolled up, by the program or by the user's wheel while a move was due: it stays.
    list->SetTopRow(bottom);
    Receive(2, "more");
    QTest::qWait(3 * LogListBox::kFollowMs);
    EXPECT_EQ(list->TopRow(), bottom);
    list->ScrollToBottom();
    const int end = list->TopRow();
    Receive(2, "more");
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QTest::qWait(3 * LogListBox::kFollowMs);
    EXPECT_EQ(list->TopRow(), end - 1);
    // The last row is drawn where the list shows it.
    list->ScrollToBottom();
    Receive(2, "Z");
    QApplication::processEvents();
    ASSERT_TRUE(WaitFor([&] { return list->TopRow() == bar->maximum(); }));
    EXPECT_TRUE(list->viewport()->rect().contains(list->RowRect(list->RowCount() - 1)));
}

TEST_F(LogWindowTest, ANewLogFollowsFromItsFirstLines) {
    form.show();
    for (int i = 0; i < 100; ++i)
        Event(LOG_START);
    LogListBox* list = form.ListBox1;
    QApplication::processEvents();
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(WaitFor([&] { return list->TopRow() == list->verticalScrollBar()->maximum(); }));
    form.Button1Click(); // cleared: following again from the top
    for (int i = 0; i < 100; ++i)
        Event(LOG_STOP);
    QApplication::processEvents();
    EXPECT_TRUE(WaitFor([&] { return list->TopRow() == list->verticalScrollBar()->maximum(); }));
    EXPECT_EQ(list->TopRow(), 100 - list->PageRows());
}

TEST_F(LogWindowTest, BackgroundFillsTheWholeItem) {
    Receive(-1, "ABC");
    Receive(2, "xyz", LOG_SEND);
    Event(LOG_ERROR);
    Client(LOG_CLIENT_IN, 4);
    Event(LOG_SERVER_LOST);
    Event(LOG_START);
    const QColor expected[] = {QColor(255, 251, 240), QColor(255, 251, 240), QColor(255, 0, 0),
                               QColor(255, 255, 0),   QColor(255, 255, 0),   QColor(255, 255, 255)};
    const QColor selection = form.ListBox1->palette().color(QPalette::Highlight);
    for (int i = 0; i < 6; ++i) {
        for (bool selected : {false, true}) {
            QImage img = Render(i, false, selected);
            // Away from any text: the bottom row and the far right, and both corners. The
            // selected row takes the selection's background, so that its text stays readable.
            const QColor want = selected ? selection : expected[i];
            EXPECT_EQ(img.pixelColor(kRowWidth - 2, kRowHeight / 2), want) << i;
            EXPECT_EQ(img.pixelColor(0, kRowHeight - 1), want) << i;
            EXPECT_EQ(img.pixelColor(kRowWidth - 1, 0), want) << i;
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
    Receive(-1, "x", LOG_SEND);
    Event(LOG_ERROR);
    Event(LOG_START);

    QImage rx = Render(0);
    EXPECT_GT(Count(rx, steel, 0, form.ColumnEdges().channel), 0);                        // time
    EXPECT_GT(Count(rx, steel, form.ColumnEdges().channel, form.ColumnEdges().event), 0);          // "ch: 5"
    EXPECT_GT(Count(rx, steel, form.ColumnEdges().event, form.ColumnEdges().ascii), 0);            // "41 42 "
    EXPECT_GT(Count(rx, steel, form.ColumnEdges().ascii, kRowWidth), 0);                  // "AB"
    EXPECT_EQ(Count(Render(0, false, true), steel, 0, kRowWidth), 0);            // selected: the selection's colours
    EXPECT_GT(Count(Render(0, false, true), highlighted, form.ColumnEdges().event, form.ColumnEdges().ascii), 0);
    EXPECT_GT(Count(Render(1), darkRed, form.ColumnEdges().channel, form.ColumnEdges().event), 0); // " -- "

    // The error line keeps the list's colours, which follow the selection.
    EXPECT_GT(Count(Render(2), normal, form.ColumnEdges().event, form.ColumnEdges().ascii), 0);
    EXPECT_EQ(Count(Render(2), highlighted, 0, kRowWidth), 0);
    EXPECT_GT(Count(Render(2, false, true), highlighted, form.ColumnEdges().event, form.ColumnEdges().ascii), 0);
    EXPECT_EQ(Count(Render(2, false, true), normal, 0, kRowWidth), 0);

    // A start line has no channel and no characters.
    QImage start = Render(3);
    EXPECT_EQ(Count(start, normal, form.ColumnEdges().channel, form.ColumnEdges().event), 0);
    EXPECT_EQ(Count(start, normal, form.ColumnEdges().ascii, kRowWidth), 0);
}

TEST_F(LogWindowTest, LongTextIsCutAtItsColumnEdge) {
    PlainGlyphs();
    // A larger font than the window's, so the dump is surely wider than its column.
    QFont wide = form.ListBox1->font();
    wide.setPixelSize(14);
    form.ListBox1->setFont(wide);
    // A full hex dump is wider than the event column; with a leading zero the characters are empty,
    // so nothing may be painted right of the event column.
    std::string bytes(16, '\x88');
    bytes[0] = '\0';
    Receive(12, bytes);
    ASSERT_TRUE(form.Records()[0].ascii.isEmpty());
    ASSERT_GT(QFontMetrics(form.ListBox1->font()).horizontalAdvance(form.Records()[0].text),
              form.ColumnEdges().ascii - form.ColumnEdges().event);
    QImage img = Render(0);
    const QColor steel(70, 130, 180);
    EXPECT_GT(Count(img, steel, form.ColumnEdges().ascii - 20, form.ColumnEdges().ascii), 0);
    EXPECT_EQ(Count(img, steel, form.ColumnEdges().ascii, kRowWidth), 0);
    EXPECT_EQ(Count(img, QColor(255, 251, 240), form.ColumnEdges().ascii, kRowWidth),
              (kRowWidth - form.ColumnEdges().ascii) * 16);
}

TEST_F(LogWindowTest, FocusRectangleOnlyWhenFocused) {
    Event(LOG_START);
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
    Event(LOG_ERROR);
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
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), static_cast<int32_t>(block.size())));
    for (int i = 0; i < 10; ++i)
        Receive(2, "tail");
    QApplication::processEvents();
    ASSERT_EQ(form.Records().size(), 100010u);
    EXPECT_EQ(Rows(), 100010);
    QString chars;
    for (size_t i = 99999 * 16; i < 100000 * 16; ++i)
        chars.append(QChar(block[i]));
    EXPECT_EQ(form.Records()[99999].ascii, chars);

    form.ListBox1->ScrollToBottom();
    QApplication::processEvents();
    QImage shot = form.ListBox1->viewport()->grab().toImage();
    // The last lines ("tail") are drawn: cream right of their short character column.
    const QRect last = form.ListBox1->RowRect(100009);
    ASSERT_TRUE(form.ListBox1->viewport()->rect().contains(last));
    EXPECT_EQ(shot.pixelColor(last.right() - 2, last.center().y()), QColor(255, 251, 240));
}

TEST_F(LogWindowTest, ClickAndKeysSelectThroughTheWindow) {
    form.show();
    for (int i = 0; i < 5; ++i)
        Event(LOG_START);
    QApplication::processEvents();
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, form.ListBox1->RowRect(3).center());
    EXPECT_EQ(form.ListBox1->CurrentRow(), 3);
    QTest::keyClick(form.ListBox1, Qt::Key_Up);
    EXPECT_EQ(form.ListBox1->CurrentRow(), 2);
    // The selected start line shows the selection's colours, a readable pair.
    PlainGlyphs();
    QPalette pal = form.ListBox1->palette();
    pal.setColor(QPalette::HighlightedText, QColor(200, 0, 200));
    pal.setColor(QPalette::Highlight, QColor(0, 40, 90));
    form.ListBox1->setPalette(pal);
    QImage shot = form.ListBox1->viewport()->grab().toImage();
    const QRect row = form.ListBox1->RowRect(2);
    EXPECT_EQ(shot.pixelColor(row.right() - 2, row.center().y()), QColor(0, 40, 90));
    EXPECT_EQ(shot.pixelColor(form.ListBox1->RowRect(1).right() - 2, form.ListBox1->RowRect(1).center().y()),
              QColor(255, 255, 255));
    EXPECT_GT(Count(shot.copy(row), QColor(200, 0, 200), form.ColumnEdges().event, form.ColumnEdges().ascii), 0);
    EXPECT_EQ(Count(shot.copy(form.ListBox1->RowRect(1)), QColor(200, 0, 200), 0, row.width()), 0);
}

namespace {

// The fields of each line of a CSV text (quoted fields may hold line breaks).
std::vector<QStringList> ParseCsv(const QString& text) {
    std::vector<QStringList> rows(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            rows.back() << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            rows.back() << field;
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    if (rows.back().isEmpty())
        rows.pop_back();
    return rows;
}

class LogSaveTest : public LogWindowTest {
protected:
    void SetUp() override {
        LogWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        form.saveDialog = [this] {
            ++dialogs;
            return answer;
        };
    }
    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString answer;
    int dialogs = 0;
    BoxRecorder boxes;
};

} // namespace

TEST_F(LogSaveTest, TheSaveDialogAsksForACsvFile) {
    QFileDialog dialog;
    TLogForm::ConfigureSaveDialog(dialog);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("ログ保存"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("csv"));
    EXPECT_EQ(dialog.nameFilters(),
              (QStringList{QString::fromUtf8("CSVファイル (*.csv)"), QString::fromUtf8("全てのファイル (*)")}));
}

// A short exchange saved through the button: every line holds its record's fields.
TEST_F(LogSaveTest, AShortExchangeIsSavedRecordByRecord) {
    serverMode = true;
    Event(LOG_START);
    Client(LOG_CLIENT_IN, 0);
    Receive(0, "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD, world\r\n"); // こんにちは in CP932: two records
    Receive(0, "OK", LOG_SEND);
    model.AddNotice(QString::fromUtf8("警告\nクライアント数が上限を超えました"));
    Client(LOG_CLIENT_OUT, 0);
    Event(LOG_STOP);
    ASSERT_EQ(form.RecordCount(), 8u);

    answer = dir.filePath(QString::fromUtf8("ログ.csv"));
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(boxes.Count(), 0u);
    const QByteArray file = ReadFile(answer);
    ASSERT_TRUE(file.startsWith("\xEF\xBB\xBF"));
    const auto rows = ParseCsv(QString::fromUtf8(file.mid(3)));
    ASSERT_EQ(rows.size(), 1 + form.RecordCount());
    EXPECT_EQ(rows[0].join(u'|'), QString::fromUtf8("時刻|イベント|チャンネル|バイト数|16進ダンプ|テキスト"));
    for (size_t i = 0; i < form.RecordCount(); ++i) {
        const SOCKETDATA r = form.Record(i);
        const QStringList& f = rows[i + 1];
        ASSERT_EQ(f.size(), 6) << i;
        const bool traffic = r.type == LOG_RECEIVE || r.type == LOG_SEND;
        // The record's time with its local date, ISO 8601.
        EXPECT_EQ(f[0].mid(10), QLatin1Char('T') + r.time) << i;
        const QDate date = QDate::fromString(f[0].left(10), "yyyy-MM-dd");
        EXPECT_LE(std::abs(date.daysTo(QDate::currentDate())), 1) << f[0].toStdString();
        EXPECT_EQ(f[1], traffic ? QString::fromUtf8(r.type == LOG_RECEIVE ? "受信" : "送信") : LookOf(r).eventText) << i;
        EXPECT_EQ(f[2], r.channel >= 0 ? QString::number(r.channel) : QString()) << i;
        EXPECT_EQ(f[3], traffic ? QString::number(r.text.size() / 3) : QString()) << i;
        EXPECT_EQ(f[4], traffic ? r.text.trimmed() : QString()) << i;
        EXPECT_EQ(f[5], r.ascii) << i;
    }
    // What a spreadsheet shows, spelled out for the less obvious lines.
    EXPECT_EQ(rows[1][1], QString::fromUtf8("サーバモード:接続開始"));
    EXPECT_EQ(rows[3][5], QString::fromUtf8("こんにちは, worl"));
    EXPECT_EQ(rows[4][4], QStringLiteral("64 0D 0A"));
    EXPECT_EQ(rows[4][5], QStringLiteral("d.."));
    EXPECT_EQ(rows[6][1], QString::fromUtf8("警告\nクライアント数が上限を超えました"));
    EXPECT_EQ(Entries(), QStringList{QString::fromUtf8("ログ.csv")});

    // Saving again replaces the file; a cancelled dialog writes nothing.
    form.Button1Click();
    form.Button2Click();
    EXPECT_EQ(ReadFile(answer), LogCsvHeader());
    answer.clear();
    form.Button2Click();
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Entries(), QStringList{QString::fromUtf8("ログ.csv")});
}

TEST_F(LogSaveTest, AFailedSaveShowsAnErrorAndKeepsTheEarlierFile) {
    Receive(1, std::string(8000, 'a'));
    answer = dir.filePath(QStringLiteral("log.csv"));
    WriteFile(answer, "earlier");
    {
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.ok);
        form.Button2Click();
    }
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "ログ保存エラー");
    EXPECT_EQ(boxes.Last().text,
              "ファイル'" + answer.toStdString() + "'の保存に失敗しました\nディスクの空き容量が足りません。");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);
    EXPECT_EQ(ReadFile(answer), QByteArray("earlier"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("log.csv")});
    EXPECT_EQ(form.RecordCount(), 500u); // the log itself is untouched

    answer = dir.filePath(QStringLiteral("none/log.csv"));
    form.Button2Click();
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Last().text,
              "ファイル'" + answer.toStdString() + "'の保存に失敗しました\n保存先のフォルダがありません。");
}

TEST_F(LogWindowTest, ClearGivesTheStoreMemoryBack) {
    std::vector<uint8_t> block(160000, 'x');
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), static_cast<int32_t>(block.size())));
    EXPECT_GT(form.Store().HeapBytes(), block.size());
    form.Button1Click();
    EXPECT_EQ(form.Store().HeapBytes(), 0u);
    EXPECT_EQ(form.RecordCount(), 0u);
}

// The list on its own, with a draw routine that records what it is asked to draw.
namespace {

struct DrawCall {
    int row;
    QRect rect;
    bool focused, selected;
};

class LogListBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        box.SetDrawItem([this](QPainter&, int row, const QRect& rect, bool focused, bool selected) {
            calls.push_back({row, rect, focused, selected});
        });
        box.resize(300, 10 * kRowHeight + 20);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        Settle();
    }
    static void Settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // Draws the whole viewport now and answers the rows drawn, in order.
    std::vector<int> Paint() {
        calls.clear();
        box.viewport()->grab();
        std::vector<int> rows;
        for (const DrawCall& c : calls)
            rows.push_back(c.row);
        return rows;
    }
    static std::vector<int> Range(int first, int count) {
        std::vector<int> v(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            v[static_cast<size_t>(i)] = first + i;
        return v;
    }
    void ShowFocused() {
        box.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        box.setFocus();
        ASSERT_TRUE(WaitFor([&] { return box.hasFocus(); }));
    }

    LogListBox box;
    std::vector<DrawCall> calls;
};

} // namespace

TEST_F(LogListBoxTest, PaintAsksOnlyForTheVisibleRows) {
    EXPECT_TRUE(Paint().empty());
    box.Append(100000);
    const int page = box.PageRows();
    const int shown = (box.viewport()->height() + kRowHeight - 1) / kRowHeight; // the last one partly
    ASSERT_GE(page, 5);
    EXPECT_EQ(Paint(), Range(0, shown));

    box.SetTopRow(50000);
    EXPECT_EQ(box.TopRow(), 50000);
    EXPECT_EQ(Paint(), Range(50000, shown));
    for (const DrawCall& c : calls)
        EXPECT_EQ(c.rect, QRect(0, (c.row - 50000) * kRowHeight, box.viewport()->width(), kRowHeight));

    box.ScrollToBottom();
    EXPECT_EQ(box.TopRow(), 100000 - page);
    const std::vector<int> end = Paint();
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.front(), 100000 - page);
    EXPECT_EQ(end.back(), 99999); // nothing past the last row

    // A short list draws its rows and leaves the rest of the viewport alone.
    box.Clear();
    box.Append(3);
    EXPECT_EQ(Paint(), Range(0, 3));
}

TEST_F(LogListBoxTest, AppendPaintsOnlyNewRowsInsideTheViewport) {
    box.Append(2);
    Settle();
    calls.clear();
    box.Append(1);
    Settle();
    ASSERT_FALSE(calls.empty());
    for (const DrawCall& c : calls)
        EXPECT_EQ(c.row, 2);

    box.Append(box.PageRows() + 5); // fills the view and more: the scroll bar appears
    Settle();
    calls.clear();
    box.Append(1); // below the viewport
    box.Append(100);
    Settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(box.RowCount(), 2 + 1 + box.PageRows() + 5 + 101);
}

TEST_F(LogListBoxTest, ScrollRangeFollowsTheRowCount) {
    QScrollBar* bar = box.verticalScrollBar();
    const int page = box.PageRows();
    box.Append(page);
    Settle();
    EXPECT_EQ(bar->maximum(), 0);
    box.Append(1);
    Settle();
    EXPECT_EQ(bar->maximum(), 1);
    box.Append(1000);
    Settle();
    EXPECT_EQ(bar->maximum(), 1001);
    EXPECT_EQ(bar->pageStep(), page);
    box.SetTopRow(500);
    box.Append(1);
    EXPECT_EQ(box.TopRow(), 500);
    box.SetTopRow(5000); // clamped to the last page
    EXPECT_EQ(box.TopRow(), 1002);

    box.SetCurrentRow(1200);
    box.Clear();
    EXPECT_EQ(box.RowCount(), 0);
    EXPECT_EQ(box.CurrentRow(), -1);
    EXPECT_EQ(box.TopRow(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    box.Append(1);
    EXPECT_EQ(box.CurrentRow(), -1);
    EXPECT_EQ(box.TopRow(), 0);
}

// A pass appends many times (a record of each reception): the scroll bar's range changes once
// for them all, when the event loop turns, and a call that needs the range finds it exact.
TEST_F(LogListBoxTest, ManyAppendsInOneTurnSetTheRangeOnce) {
    QScrollBar* bar = box.verticalScrollBar();
    const int page = box.PageRows();
    int changes = 0;
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++changes; });
    for (int i = 0; i < 500; ++i)
        box.Append(64);
    EXPECT_EQ(box.RowCount(), 500 * 64);
    EXPECT_EQ(changes, 0);
    Settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bar->maximum(), 500 * 64 - page);
    // Scrolling asks for the range: it is there at once.
    box.Append(10);
    box.ScrollToBottom();
    EXPECT_EQ(box.TopRow(), 500 * 64 + 10 - page);
    EXPECT_EQ(changes, 2);
    box.Append(5);
    box.SetCurrentRow(box.RowCount() - 1);
    EXPECT_TRUE(box.viewport()->rect().contains(box.RowRect(box.RowCount() - 1)));
}

// Range changes repaint the scroll bar a little later, coalesced, but they do repaint it.
TEST_F(LogListBoxTest, ScrollBarCatchesUpWithAppends) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    box.Append(1000);
    ASSERT_TRUE(WaitFor([&] { return box.verticalScrollBar()->isVisible(); }));
    Settle();
    box.verticalScrollBar()->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i) {
        box.Append(1);
        QApplication::processEvents();
    }
    // Not one repaint per pass: at most one per coalescing interval (40 ms) that went by.
    EXPECT_LE(counter.paints, clock.elapsed() / 40 + 2);
    EXPECT_TRUE(WaitFor([&] { return counter.paints > 0; }));
}

TEST_F(LogListBoxTest, ClickSelectsTheRowUnderTheMouse) {
    box.Append(5);
    QWidget* vp = box.viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(40, 3 * kRowHeight + 2));
    EXPECT_EQ(box.CurrentRow(), 3);
    EXPECT_TRUE(box.IsSelected(3));
    EXPECT_TRUE(box.hasFocus()); // a click takes the keyboard focus
    // Single selection: another click moves it.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(200, 0));
    EXPECT_EQ(box.CurrentRow(), 0);
    EXPECT_FALSE(box.IsSelected(3));
    // Below the last row, and with the right button, nothing changes.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(40, 7 * kRowHeight));
    QTest::mouseClick(vp, Qt::RightButton, {}, QPoint(40, 2 * kRowHeight + 1));
    EXPECT_EQ(box.CurrentRow(), 0);

    // The row under the mouse counts from the top row.
    box.Append(1000);
    box.SetTopRow(400);
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(40, 2 * kRowHeight + 15));
    EXPECT_EQ(box.CurrentRow(), 402);
    EXPECT_EQ(box.TopRow(), 400);

    // Dragging with the button held moves the selection with the mouse.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(40, 1));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 4 * kRowHeight + 1), vp->mapToGlobal(QPointF(40, 65)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    EXPECT_EQ(box.CurrentRow(), 404);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(40, 65));
}

TEST_F(LogListBoxTest, KeysMoveTheFocusRowAndKeepItInView) {
    ShowFocused();
    box.Append(100);
    const int page = box.PageRows();
    const int step = page - 1;
    struct Case {
        Qt::Key key;
        int row, top; // expected after the key
    };
    const Case cases[] = {
        {Qt::Key_Down, 0, 0}, // from no selection: the first row
        {Qt::Key_Down, 1, 0},
        {Qt::Key_Up, 0, 0},
        {Qt::Key_Up, 0, 0},                                // stays at the first row
        {Qt::Key_PageDown, step, 0},                       // to the bottom of the view
        {Qt::Key_PageDown, 2 * step, 2 * step - page + 1}, // a page further, scrolled
        {Qt::Key_Down, 2 * step + 1, 2 * step - page + 2},
        {Qt::Key_End, 99, 100 - page},
        {Qt::Key_Down, 99, 100 - page},
        {Qt::Key_PageUp, 99 - step, 100 - page},
        {Qt::Key_Home, 0, 0},
        {Qt::Key_PageUp, 0, 0},
    };
    for (const Case& c : cases) {
        QTest::keyClick(&box, c.key);
        EXPECT_EQ(box.CurrentRow(), c.row) << "key " << c.key << " expecting row " << c.row;
        EXPECT_EQ(box.TopRow(), c.top) << "key " << c.key << " expecting row " << c.row;
        EXPECT_TRUE(box.IsSelected(c.row));
    }
    // Up from no selection starts at the first row too; keys on an empty list do nothing.
    box.Clear();
    QTest::keyClick(&box, Qt::Key_End);
    EXPECT_EQ(box.CurrentRow(), -1);
    box.Append(3);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.CurrentRow(), 0);
}

TEST_F(LogListBoxTest, CurrentRowIsDrawnSelectedAndFocusedWhileTheListHasFocus) {
    ShowFocused();
    box.Append(40);
    box.SetCurrentRow(4);
    Paint();
    for (const DrawCall& c : calls) {
        EXPECT_EQ(c.selected, c.row == 4) << c.row;
        EXPECT_EQ(c.focused, c.row == 4) << c.row;
    }
    // Without the keyboard focus the row stays selected but loses its focus rectangle.
    box.clearFocus();
    ASSERT_TRUE(WaitFor([&] { return !box.hasFocus(); }));
    Paint();
    for (const DrawCall& c : calls) {
        EXPECT_EQ(c.selected, c.row == 4) << c.row;
        EXPECT_FALSE(c.focused) << c.row;
    }
    // Scrolling the current row out of view keeps it current.
    box.SetTopRow(10);
    EXPECT_EQ(box.CurrentRow(), 4);
    EXPECT_EQ(Paint().front(), 10);
    box.SetCurrentRow(40); // out of range: no row
    EXPECT_EQ(box.CurrentRow(), -1);
}

// Followed to its end, the list draws the rows it shows, texts included.
TEST_F(LogWindowTest, AFollowingListDrawsTheRowsItShows) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QColor steel(70, 130, 180);
    for (int i = 0; i < 300; ++i) {
        Receive(i % 10, "T=21.5\r\n");
        QApplication::processEvents();
    }
    LogListBox* list = form.ListBox1;
    ASSERT_TRUE(WaitFor([&] { return list->TopRow() == list->verticalScrollBar()->maximum(); }));
    QApplication::processEvents();
    const QImage shot = form.grab().toImage();
    const QRect last = list->RowRect(list->RowCount() - 1).translated(list->viewport()->mapTo(&form, QPoint(0, 0)));
    EXPECT_GT(Count(shot.copy(last), steel, 0, last.width()), 0);
    const QRect first = list->RowRect(list->TopRow()).translated(list->viewport()->mapTo(&form, QPoint(0, 0)));
    EXPECT_GT(Count(shot.copy(first), steel, 0, first.width()), 0);
}
