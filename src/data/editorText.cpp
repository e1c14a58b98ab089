#include "data/editorText.h"

#include <QMimeData>
#include <QUrl>
#include <algorithm>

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

QStringList LocalFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}
