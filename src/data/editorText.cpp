#include "data/editorText.h"

#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace {

constexpr char16_t kFirstStandIn = 0xFDEC;

// Index of a character a document cannot hold inside a line, or -1.
int HeldIndex(char16_t u) {
    switch (u) {
    case 0x2028:
        return 0;
    case 0x2029:
        return 1;
    case 0xFDD0:
        return 2;
    case 0xFDD1:
        return 3;
    default:
        return -1;
    }
}

constexpr char16_t kHeld[4] = {0x2028, 0x2029, 0xFDD0, 0xFDD1};

bool IsStandIn(char16_t u) {
    return u >= kFirstStandIn && u < kFirstStandIn + 4;
}

// The text with breaks made '\n' (when asked) and held characters made stand-ins; the same
// string, not a copy, when nothing changes.
QString Adjusted(const QString& text, bool breaks) {
    const QChar* in = text.constData();
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !(breaks && in[first] == u'\r') && HeldIndex(in[first].unicode()) < 0)
        ++first;
    if (first == n)
        return text;
    QString out(n, Qt::Uninitialized);
    QChar* p = out.data();
    std::copy(in, in + first, p);
    p += first;
    for (qsizetype i = first; i < n; ++i) {
        const char16_t u = in[i].unicode();
        if (breaks && u == u'\r') {
            *p++ = u'\n';
            if (i + 1 < n && in[i + 1] == u'\n')
                ++i;
        } else if (const int held = HeldIndex(u); held >= 0) {
            *p++ = QChar(char16_t(kFirstStandIn + held));
        } else {
            *p++ = in[i];
        }
    }
    out.truncate(p - out.constData());
    return out;
}

} // namespace

// CR LF, lone CR and lone LF all become the view's one line break, in one pass (replacing
// "\r\n" in place moves the tail once per batch of matches: slow on megabytes).
QString WithLfBreaks(const QString& text) {
    const qsizetype firstCr = text.indexOf(u'\r');
    if (firstCr < 0)
        return text;
    QString out(text.size(), Qt::Uninitialized);
    const QChar* in = text.constData();
    QChar* p = out.data();
    std::copy(in, in + firstCr, p);
    p += firstCr;
    const qsizetype n = text.size();
    for (qsizetype i = firstCr; i < n; ++i) {
        if (in[i] == u'\r') {
            *p++ = u'\n';
            if (i + 1 < n && in[i + 1] == u'\n')
                ++i;
        } else {
            *p++ = in[i];
        }
    }
    out.truncate(p - out.constData());
    return out;
}

QString WithStandIns(const QString& text) {
    return Adjusted(text, false);
}

QString ToDocumentText(const QString& text) {
    return Adjusted(text, true);
}

void RestoreStandIns(QString& text) {
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    qsizetype i = 0;
    while (i < n && !IsStandIn(in[i].unicode()))
        ++i;
    if (i == n)
        return; // no copy of a shared text
    QChar* p = text.data();
    for (; i < n; ++i)
        if (IsStandIn(p[i].unicode()))
            p[i] = QChar(kHeld[p[i].unicode() - kFirstStandIn]);
}

QChar RestoredChar(QChar c) {
    return IsStandIn(c.unicode()) ? QChar(kHeld[c.unicode() - kFirstStandIn]) : c;
}

QStringList LocalFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}
