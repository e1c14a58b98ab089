#pragma once
// Text helpers both data editors share.
#include <QString>
#include <QStringList>

class QMimeData;

// CR LF, lone CR and lone LF all become one '\n', in one pass.
QString WithLfBreaks(const QString& text);

// Qt's text document breaks a line at U+2029, U+FDD0 and U+FDD1 (block separators) and its
// layout at U+2028, where our text has no line break. A document holds each of them as a
// stand-in instead, the noncharacters U+FDEC to U+FDEF, one unit for one so that positions
// stay; a stand-in that came in as such reads back as the character it stands for (both are
// dropped by the hex and decimal parse and unmappable in the code page alike).
QString WithStandIns(const QString& text);
// WithLfBreaks and WithStandIns in one pass: the text as a document takes it.
QString ToDocumentText(const QString& text);
// The characters the stand-ins stand for, back in place.
void RestoreStandIns(QString& text);
QChar RestoredChar(QChar c);

// The local file paths a drag carries, in order.
QStringList LocalFiles(const QMimeData* mime);
