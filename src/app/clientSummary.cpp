#include "app/clientSummary.h"

#include "engine/connection.h"
#include "engine/session.h"
#include "platform/qtPlatform.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kRefreshMs = 500;
}

ClientSummary::ClientSummary(const Session& session, QWidget* parent)
    : QGroupBox(QCoreApplication::translate("MainWindow", "接続先"), parent), session(session),
      timer(new QTimer(this)) {
    setObjectName("ClientSummary");
    auto* layout = new QVBoxLayout(this);
    line = new QLabel(this);
    line->setObjectName("ClientLine");
    line->setFont(platform::JapaneseFixedFont(16)); // as the channel list draws its lines
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures = new QLabel(this);
    figures->setObjectName("ClientFigures");
    figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(line);
    layout->addWidget(figures);
    layout->addStretch(1);
    timer->setInterval(kRefreshMs);
    connect(timer, &QTimer::timeout, this, &ClientSummary::Refresh);
    Refresh();
}

// Client-mode data lives at index N (the channel count), the line the list would give it.
QString ClientSummary::LineText() const {
    const int n = std::clamp(session.Connection().channelCount, 0, kChannelBufferCount - 1);
    const ChannelPeer& peer = session.Peer(n);
    if (!peer.connected)
        return BareChannelText(n);
    return PeerChannelText(n, peer.address);
}

QString ClientSummary::FiguresText() const {
    const int n = std::clamp(session.Connection().channelCount, 0, kChannelBufferCount - 1);
    const ChannelPeer& peer = session.Peer(n);
    QStringList lines;
    lines << QCoreApplication::translate("MainWindow", "ポート: %1")
                 .arg(peer.connected ? QString::number(peer.port) : QStringLiteral("-"));
    lines << QCoreApplication::translate("MainWindow", "接続開始: %1")
                 .arg(peer.connected && peer.connectedSince.isValid()
                          ? peer.connectedSince.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                          : QStringLiteral("-"));
    // Plain digits, as the status bar writes them; the buffer's bytes are what was received
    // since it was last cleared, the peer's what this connection exchanged.
    lines << QCoreApplication::translate("MainWindow", "受信: %1バイト").arg(peer.bytesReceived);
    lines << QCoreApplication::translate("MainWindow", "送信: %1バイト").arg(peer.bytesSent);
    lines << QCoreApplication::translate("MainWindow", "受信データ: %1バイト")
                 .arg(session.channelBuffers[size_t(n)].size());
    if (!peer.tls.isEmpty())
        lines << QStringLiteral("TLS: %1").arg(peer.tls);
    return lines.join(QLatin1Char('\n'));
}

void ClientSummary::Refresh() {
    const QString l = LineText(), f = FiguresText();
    if (line->text() != l)
        line->setText(l);
    if (figures->text() != f)
        figures->setText(f);
}

void ClientSummary::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    Refresh();
    timer->start();
}

void ClientSummary::hideEvent(QHideEvent* event) {
    timer->stop();
    QGroupBox::hideEvent(event);
}
