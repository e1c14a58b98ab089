#pragma once
// Text helpers the data editor and the read-only view share.
#include <QString>
#include <QStringList>

class QMimeData;

// CR LF, lone CR and lone LF all become one '\n', in one pass.
QString WithLfBreaks(const QString& text);

// The local file paths a drag carries, in order.
QStringList LocalFiles(const QMimeData* mime);
