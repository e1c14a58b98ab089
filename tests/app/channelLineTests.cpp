// A channel list line that is wider than the list: the channel number and the closing note stay
// whole, the address gives way in its middle, the line's own text is left alone.
#include "appFixture.h"

#include "app/channelLineDelegate.h"
#include "platform/qtPlatform.h"

#include <QListWidget>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

const QString kEllipsis = QString(QChar(0x2026));

TEST(ChannelLine, TheNumberAndTheNoteStayWholeAndTheAddressGivesWayInItsMiddle) {
    const QFontMetrics metrics(platform::JapaneseFixedFont(16));
    const struct {
        const char* line;
        int width;
        const char* number; // what the shown line starts with
        const char* note;   // what it ends with
    } cases[] = {
        {" 1:127.0.0.1（切断中）", 170, " 1:", "（切断中）"},
        {"12:2001:db8:1234:5678:9abc:def0:1234:5678（切断中）", 170, "12:", "（切断中）"},
        {"999:192.168.100.200", 100, "999:", ""},
        {"12:2001:db8::5", 90, "12:", ""},
    };
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const QString shown = ElideChannelLine(line, metrics, c.width);
        const std::string where = std::string(c.line) + " in " + std::to_string(c.width);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << where;
        ASSERT_TRUE(shown.startsWith(QString::fromUtf8(c.number))) << where << ": " << shown.toStdString();
        ASSERT_TRUE(shown.endsWith(QString::fromUtf8(c.note))) << where << ": " << shown.toStdString();
        ASSERT_EQ(shown.count(kEllipsis), 1) << where << ": " << shown.toStdString();
        // Around the ellipsis: the address's first and last characters, the end getting the odd one.
        const QString address = line.mid(qsizetype(strlen(c.number)),
                                         line.size() - qsizetype(strlen(c.number)) - QString::fromUtf8(c.note).size());
        const QString middle = shown.mid(qsizetype(strlen(c.number)),
                                         shown.size() - qsizetype(strlen(c.number)) - QString::fromUtf8(c.note).size());
        const qsizetype at = middle.indexOf(kEllipsis);
        const QString head = middle.left(at), tail = middle.mid(at + 1);
        EXPECT_TRUE(address.startsWith(head) && address.endsWith(tail)) << where << ": " << shown.toStdString();
        EXPECT_TRUE(tail.size() == head.size() || tail.size() == head.size() + 1) << where;
        EXPECT_FALSE(tail.isEmpty()) << where;
        // No room is left for one more character of the address.
        const QString longer = QString::fromUtf8(c.number) + address.left(head.size() + (tail.size() > head.size())) +
                               kEllipsis + address.right(tail.size() + (tail.size() == head.size())) +
                               QString::fromUtf8(c.note);
        EXPECT_GT(metrics.horizontalAdvance(longer), c.width) << where;
    }
}

TEST(ChannelLine, ALineThatFitsOrCannotBeShortenedSoIsShownAsItIsOrCutAtItsEnd) {
    const QFontMetrics metrics(platform::JapaneseFixedFont(16));
    for (const char* line : {"", " 0:", " 0:127.0.0.1", "999: ::1（切断中）"})
        EXPECT_EQ(ElideChannelLine(QString::fromUtf8(line), metrics, 400), QString::fromUtf8(line)) << line;
    // Not even the number, an ellipsis and the note fit: the whole line is cut at its end instead.
    for (const char* line : {" 3:fe80::1（切断中）", "999:"}) {
        const QString shown = ElideChannelLine(QString::fromUtf8(line), metrics, 20);
        EXPECT_LE(metrics.horizontalAdvance(shown), 20) << line;
    }
}

// In the window's own list, at its own width, a half-closed client's line shows its mark while
// the line's text stays what the engine set.
TEST_F(AppTest, AHalfClosedLineKeepsItsMarkInSightInTheList) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    const std::vector<uint8_t> answer(9u << 20, 0x5A);
    ASSERT_TRUE(S().mainServer.Send(0, answer.data(), answer.size()));
    ASSERT_EQ(::shutdown(peer.fd, SHUT_WR), 0);
    const QString line = QString::fromUtf8(" 0:127.0.0.1（切断中）");
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == line; })) << form->ChannelLine(0).toStdString();

    QListWidget* list = mainUi->ListBox1;
    const auto* delegate = dynamic_cast<const ChannelLineDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.widget = list;
    option.font = list->font();
    option.fontMetrics = QFontMetrics(list->font());
    option.rect = list->visualItemRect(list->item(0));
    ASSERT_GT(option.rect.width(), 0);
    const QString shown = delegate->ShownText(option, list->model()->index(0, 0));
    EXPECT_TRUE(shown.startsWith(" 0:")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("（切断中）"))) << shown.toStdString();
    EXPECT_LE(option.fontMetrics.horizontalAdvance(shown), option.rect.width()) << shown.toStdString();
    EXPECT_EQ(form->ChannelLine(0), line);
    EXPECT_TRUE(WaitFor([&] { return !peer.Drain(); }, std::chrono::seconds(30)));
}

} // namespace
